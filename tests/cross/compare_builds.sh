#!/bin/sh
# Runs the Linux tavlok of this machine and another build of it on the same generated pictures and
# checks, case by case, that both leave byte-identical files in their folders and print the same
# screen.
#
#   compare_builds.sh LINUX_BUILD OTHER_BUILD
#
# Both are build folders; each build's programs are started through the launchers it wrote
# (BUILD/launchers/PROGRAM): the other build's under its emulator (qemu-user for Linux on another
# processor, wine through cmake/wine-run.sh for Windows; WINEPREFIX is passed on). A Windows
# build (one that made src/tavlok.exe) must print the Linux screen with CR LF for every line end,
# any other build the same bytes. The Linux build's tavlok_sample makes the inputs.
# Exits 0 when every case agrees, 1 when one differs, 2 on wrong usage.
set -eu

if [ $# -ne 2 ]; then
    echo "usage: $0 LINUX_BUILD OTHER_BUILD" >&2
    exit 2
fi
absolute() { (cd "$1" && pwd); }
linux_build=$(absolute "$1")
other_build=$(absolute "$2")
linux_tool=$linux_build/launchers/tavlok
sample=$linux_build/launchers/tavlok_sample
other_tool=$other_build/launchers/tavlok
for launcher in "$linux_tool" "$sample" "$other_tool"; do
    if [ ! -x "$launcher" ]; then
        echo "$0: no launcher $launcher: is that a configured build folder?" >&2
        exit 2
    fi
done
other=other
if [ -f "$other_build/src/tavlok.exe" ]; then other=windows; fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tavlok-cross-XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' HUP INT PIPE TERM

# A 24-bit picture WIDTH x HEIGHT whose pixel and filler bytes run through carriage returns, line
# feeds and Ctrl-Z (26) among other values: a file layer that is not in binary mode on Windows
# changes or cuts them. The generated pictures below contain none of these bytes.
control_picture() {
    perl -e '
        my ($w, $h, $step) = @ARGV;
        my $stride = (3 * $w + 3) & ~3;
        my $size = 54 + $stride * $h;
        binmode STDOUT;
        print "BM", pack("V4", $size, 0, 54, 40), pack("V2", $w, $h), pack("v2", 1, 24),
              pack("V6", 0, $stride * $h, 2835, 2835, 0, 0);
        my @fixed = (13, 10, 26, 10, 13);
        for my $i (54 .. $size - 1) {
            my $k = $i % 8;
            print chr($k < 5 ? $fixed[$k] : ($i * $step) & 255);
        }' "$@"
}

# The inputs. Rows of 3 x width bytes are filled to a multiple of 4: widths 33, 50 and 7 give 1, 2
# and 3 filler bytes a row. A 24-bit 16 x 32 picture without filler (1590 bytes) is taken as
# 8-bit paletted, which is reported row by row and written out unchanged.
mkdir "$work/inputs"
control_picture 61 23 37 > "$work/inputs/control.bmp"
control_picture 40 30 101 > "$work/inputs/control2.bmp"
"$sample" photo 320 240 "$work/inputs/photo.bmp"
"$sample" logo 200 160 "$work/inputs/logo.bmp"
"$sample" photo 33 17 "$work/inputs/odd.bmp"
"$sample" logo 50 9 "$work/inputs/wide.bmp"
"$sample" photo 7 5 "$work/inputs/small.bmp"
"$sample" photo 1000 700 "$work/inputs/big.bmp"
"$sample" logo 1200 800 "$work/inputs/bigger.bmp"
"$sample" logo 16 32 "$work/inputs/paletted.bmp"
cp "$work/inputs/photo.bmp" "$work/inputs/in1.bmp"
cp "$work/inputs/logo.bmp" "$work/inputs/in2.bmp"
head -c 100 "$work/inputs/photo.bmp" > "$work/inputs/cut.bmp"

failures=0

# compare_case NAME OUTPUT WORD...: runs both builds with the words in copies of the inputs.
# OUTPUT is the file the run must write, or - when it must write none.
compare_case() {
    name=$1
    output=$2
    shift 2
    case_dir="$work/$name"
    mkdir "$case_dir"
    cp -R "$work/inputs" "$case_dir/linux"
    cp -R "$work/inputs" "$case_dir/$other"
    linux_status=0
    other_status=0
    (cd "$case_dir/linux" && "$linux_tool" "$@" > "$case_dir/linux.screen") || linux_status=$?
    (cd "$case_dir/$other" && "$other_tool" "$@" > "$case_dir/$other.screen") ||
        other_status=$?
    if [ "$other" = windows ]; then
        perl -pe 's/\n/\r\n/' "$case_dir/linux.screen" > "$case_dir/expected.screen"
    else
        cp "$case_dir/linux.screen" "$case_dir/expected.screen"
    fi
    verdict=same
    if [ "$linux_status" -ne 0 ] || [ "$other_status" -ne 0 ]; then
        verdict="exit status $linux_status on Linux, $other_status on $other"
    elif [ "$output" != - ] && [ ! -f "$case_dir/linux/$output" ]; then
        verdict="the Linux build wrote no $output"
    elif ! difference=$(cd "$case_dir" && cmp expected.screen "$other.screen" 2>&1); then
        verdict="different screens: $difference"
    elif ! diff -r "$case_dir/linux" "$case_dir/$other" > "$case_dir/files.diff" 2>&1; then
        verdict="different files: $(sed -n "s|$case_dir/||g; 1,3p" "$case_dir/files.diff")"
    fi
    if [ "$verdict" = same ]; then
        echo "same: $name"
    else
        echo "DIFFERENT: $name: $verdict"
        failures=$((failures + 1))
    fi
}

compare_case help -
compare_case readme-example result.bmp -fi1c photo.bmp -fi2c logo.bmp -foc result.bmp -typl 0
compare_case default-names out.bmp -typl 0
compare_case line-end-bytes out.bmp -fi1c control.bmp -fi2c control2.bmp -foc out.bmp
compare_case filler-1-over-filler-2 out.bmp -fi1c odd.bmp -fi2c wide.bmp -foc out.bmp
compare_case filler-3-same-file-twice out.bmp -fi1c small.bmp -fi2c small.bmp -foc out.bmp
compare_case secondary-larger out.bmp -fi1c big.bmp -fi2c bigger.bmp -foc out.bmp
compare_case main-larger out.bmp -fi1c bigger.bmp -fi2c small.bmp -foc out.bmp
compare_case output-overwritten photo.bmp -fi1c odd.bmp -fi2c logo.bmp -foc photo.bmp
compare_case paletted-main out.bmp -fi1c paletted.bmp -fi2c logo.bmp -foc out.bmp
compare_case missing-input - -fi1c none.bmp -foc out.bmp
compare_case cut-input - -fi1c photo.bmp -fi2c cut.bmp -foc out.bmp
compare_case refused-type - -typl 1
compare_case refused-word - -foc out.bmp stray

if [ "$failures" -ne 0 ]; then
    echo "$failures case(s) differ between the two builds"
    exit 1
fi
echo "both builds agree in every case"
