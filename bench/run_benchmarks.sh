#!/usr/bin/env bash
# Whole runs of tavlok beside the I/O floor and the commands a user would reach for instead, and
# the blend kernels beside memcpy; all side by side in one run. Writes docs/benchmarks.md.
#
#   bench/run_benchmarks.sh            the 12 MB, 100 MB and 1 GB pairs; writes docs/benchmarks.md
#   bench/run_benchmarks.sh --quick    the 12 MB and 100 MB pairs, fewer rounds; prints only
#   bench/run_benchmarks.sh --build-only   builds the benchmarks (TAVLOK_BUILD_BENCH=ON) in a
#                                          temporary folder, warnings as errors, and stops
#
# In a temporary folder (under TMPDIR, default /tmp; the 1 GB pair and the outputs take about
# 7 GB there) it builds tavlok, tavlok_sample, the I/O floor program (bench/io_floor.cpp: the
# tool's reads and write with its image buffers, no blend) and the kernel benchmark, and makes
# pairs of 24-bit images with odd widths, so that every row ends in filler bytes: a photo-like
# main picture with a mostly black logo over it at 12 MB, 100 MB and 1 GB, and at 100 MB also the
# photo over a copy of itself, where no secondary byte is black. For each pair it times, in
# alternating rounds with hyperfine (one warm-up round, then 11, 9, 5 and 5 rounds for the 12 MB,
# 100 MB, 100 MB photo and 1 GB pairs, or ROUNDS_12MB, ROUNDS_100MB, ROUNDS_100MB_PHOTO and
# ROUNDS_1GB from the environment; the commands in a new random order every round), one run each
# of
#   tavlok, the I/O floor, ImageMagick's and GraphicsMagick's screen composite of the same two
#   files (for the 100 MB logo pair also on one thread each), and a numpy table lookup
#   (bench/numpy_overlay.py),
# each writing a new output file into a cache that holds both inputs (sync before every run, so
# that no run waits for another's write-back). Peak memory comes from one more run of each under
# /usr/bin/time. The image suites run with their default number of threads and with resource
# limits raised (a policy file in the temporary folder) so that they hold the pictures in memory.
#
# BENCH_RESULTS_DIR, when set, names an existing folder that receives the raw measurements.
#
# Needs cmake, g++, libbenchmark-dev, hyperfine, time, imagemagick, graphicsmagick and python3
# with numpy (Debian packages).
set -euo pipefail

quick=0
build_only=0
case "${1:-}" in
    --quick) quick=1 ;;
    --build-only) build_only=1 ;;
    "") ;;
    *) echo "usage: $0 [--quick | --build-only]" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)

fail() { echo "run_benchmarks: $*" >&2; exit 1; }

# Builds tavlok, tavlok_sample and the benchmarks into the folder $1.
build_all() {
    cmake -S "$repo" -B "$1" -DCMAKE_BUILD_TYPE=Release -DTAVLOK_BUILD_BENCH=ON \
        -DTAVLOK_BUILD_TESTS=OFF >/dev/null
    cmake --build "$1" -j --target tavlok tavlok_sample tavlok_io_floor tavlok_bench_kernels \
        >/dev/null
}

if [ "$build_only" -eq 1 ]; then
    command -v cmake >/dev/null 2>&1 || fail "cmake not found"
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/tavlok-bench-build-XXXXXX")
    trap 'rm -rf "$scratch"' EXIT
    build_all "$scratch"
    echo "run_benchmarks: the benchmarks build"
    exit 0
fi

for tool in cmake hyperfine gm; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool not found"
done
[ -x /usr/bin/time ] || fail "/usr/bin/time not found (Debian package time)"
# ImageMagick: magick (version 7) or a convert that says it is ImageMagick (some machines put a
# stand-in named convert earlier on the PATH).
magick=()
for candidate in magick /usr/bin/convert convert; do
    if "$candidate" -version 2>/dev/null | grep -q '^Version: ImageMagick'; then
        magick=("$candidate")
        break
    fi
done
[ ${#magick[@]} -gt 0 ] || fail "ImageMagick not found"
python=""
for candidate in python3 /usr/bin/python3; do
    if "$candidate" -c 'import numpy' >/dev/null 2>&1; then
        python=$candidate
        break
    fi
done
[ -n "$python" ] || fail "no python3 with numpy found"

work=$(mktemp -d "${TMPDIR:-/tmp}/tavlok-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
build=$work/build
results=$work/results
mkdir -p "$results" "$work/images" "$work/out" "$work/magick"

echo "run_benchmarks: building" >&2
build_all "$build"
tavlok=$build/src/tavlok
sample=$build/tavlok_sample
floor=$build/bench/tavlok_io_floor

cat >"$work/magick/policy.xml" <<'EOF'
<policymap>
  <policy domain="resource" name="memory" value="16GiB"/>
  <policy domain="resource" name="map" value="16GiB"/>
  <policy domain="resource" name="disk" value="16GiB"/>
  <policy domain="resource" name="area" value="4GP"/>
  <policy domain="resource" name="width" value="64KP"/>
  <policy domain="resource" name="height" value="64KP"/>
</policymap>
EOF
"$python" "$here/numpy_overlay.py" make-table "$tavlok" "$work/table.npy"

# Whether the kernel's DAMON pages memory out on its own, which can push the inputs out of the
# page cache between runs: "off", or the action and after how long without access.
damon_reclaim() {
    local context=/sys/kernel/mm/damon/admin/kdamonds/0/contexts/0
    local state
    state=$(cat /sys/kernel/mm/damon/admin/kdamonds/0/state 2>/dev/null || echo off)
    if [ "$state" != "on" ] || [ ! -r "$context/schemes/0/action" ]; then
        echo "off"
        return
    fi
    local action age interval
    action=$(cat "$context/schemes/0/action")
    age=$(cat "$context/schemes/0/access_pattern/age/min" 2>/dev/null || echo 0)
    interval=$(cat "$context/monitoring_attrs/intervals/aggr_us" 2>/dev/null || echo 0)
    echo "on: $action of memory unused for about $((age * interval / 1000000)) s"
}

# The machine, first as "key<TAB>value" lines for the summary.
{
    printf 'Processor\t%s\n' "$(lscpu | sed -n 's/^Model name: *//p' | head -n 1)"
    printf 'Cores\t%s logical (%s per core), AVX2 %s\n' "$(nproc)" \
        "$(lscpu | sed -n 's/^Thread(s) per core: *//p')" \
        "$(grep -qw avx2 /proc/cpuinfo && echo yes || echo no)"
    printf 'Memory\t%s\n' "$(awk '/^MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)"
    printf 'Kernel\t%s\n' "$(uname -sr)"
    printf 'Transparent huge pages\t%s\n' \
        "$(cat /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null || echo unknown)"
    printf 'File system of the pictures\t%s\n' "$(df -T "$work" | awk 'NR == 2 {print $2}')"
    printf 'Proactive reclaim (DAMON)\t%s\n' "$(damon_reclaim)"
    compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
    printf 'Compiler\t%s, Release build\n' "$("$compiler" --version | head -n 1)"
    printf 'ImageMagick\t%s\n' "$("${magick[@]}" -version | head -n 1 | sed 's/^Version: //; s/ http.*//')"
    printf 'GraphicsMagick\t%s\n' "$(gm version | head -n 1 | sed 's/ http.*//')"
    printf 'numpy\t%s (%s)\n' "$("$python" -c 'import numpy; print(numpy.__version__)')" \
        "$("$python" --version 2>&1)"
    printf 'hyperfine\t%s\n' "$(hyperfine --version)"
    printf 'Load average at the start\t%s\n' "$(cut -d ' ' -f 1-3 /proc/loadavg)"
} >"$results/machine.txt"

echo "run_benchmarks: kernels" >&2
"$build/bench/tavlok_bench_kernels" --benchmark_repetitions=9 \
    --benchmark_enable_random_interleaving=true \
    --benchmark_out="$results/kernels.json" --benchmark_out_format=json >/dev/null

# One pair: label, width, height, rounds, what the secondary image is: logo (mostly black) or
# photo (the main picture once more, nowhere black), and "one-thread" to time the image suites
# on one thread as well. The results go to a folder numbered in the order of the pairs.
pairs=0
RANDOM=20061
run_pair() {
    local label=$1 width=$2 height=$3 rounds=$4 kind=$5 threads=${6:-}
    pairs=$((pairs + 1))
    local dir=$results/pair-$pairs
    local main=$work/images/main.bmp second=$work/images/second.bmp
    local out=$work/out
    mkdir -p "$dir"
    echo "$label" >"$dir/label.txt"
    echo "run_benchmarks: $label pair, ${width} x ${height}" >&2
    "$sample" photo "$width" "$height" "$main"
    "$sample" "$kind" "$width" "$height" "$second"
    echo "$(stat -c %s "$main") $(stat -c %s "$second")" >"$dir/sizes.txt"

    local names=("tavlok" "I/O floor" "ImageMagick" "GraphicsMagick" "numpy lookup")
    local outputs=(tavlok floor magick gm numpy)
    local commands=(
        "$tavlok -fi1c $main -fi2c $second -foc $out/tavlok.bmp -typl 0"
        "$floor $main $second $out/floor.bmp"
        "env MAGICK_CONFIGURE_PATH=$work/magick ${magick[*]} $main $second -compose screen -composite $out/magick.bmp"
        "gm composite -compose screen $second $main $out/gm.bmp"
        "env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE $python $here/numpy_overlay.py $work/table.npy $main $second $out/numpy.bmp"
    )
    if [ "$threads" = "one-thread" ]; then
        names+=("ImageMagick, 1 thread" "GraphicsMagick, 1 thread")
        outputs+=(magick1 gm1)
        commands+=(
            "env MAGICK_CONFIGURE_PATH=$work/magick MAGICK_THREAD_LIMIT=1 ${magick[*]} $main $second -compose screen -composite $out/magick1.bmp"
            "env OMP_NUM_THREADS=1 gm composite -compose screen $second $main $out/gm1.bmp"
        )
    fi
    local count=${#names[@]}
    local round i j k t
    for ((round = 0; round <= rounds; round++)); do
        # A fresh order every round (Fisher-Yates on bash's seeded RANDOM), so that no command
        # always follows the same one.
        local order=()
        for ((i = 0; i < count; i++)); do order+=("$i"); done
        for ((i = count - 1; i > 0; i--)); do
            j=$((RANDOM % (i + 1)))
            t=${order[i]}
            order[i]=${order[j]}
            order[j]=$t
        done
        local args=()
        for k in "${order[@]}"; do
            args+=(-n "${names[k]}" "${commands[k]}")
        done
        hyperfine -N --runs 1 --style none --prepare "sh -c 'rm -f $out/*.bmp; sync'" \
            --export-json "$dir/round-$round.json" "${args[@]}" >/dev/null
    done

    : >"$dir/memory.txt"
    for ((i = 0; i < count; i++)); do
        rm -f "$out/${outputs[i]}.bmp"
        sync
        # Word splitting of the command is meant: none of its words holds a space.
        # shellcheck disable=SC2086
        if /usr/bin/time -f '%M' -o "$work/rss" ${commands[i]} >/dev/null 2>&1; then
            printf '%s\t%s\n' "${names[i]}" "$(cat "$work/rss")" >>"$dir/memory.txt"
        else
            printf '%s\t-\n' "${names[i]}" >>"$dir/memory.txt"
        fi
    done
    {
        if cmp -s "$out/floor.bmp" "$main"; then
            echo "The I/O floor's output is the main file, byte for byte."
        else
            echo "The I/O floor's output differs from the main file."
        fi
        if cmp -s "$out/numpy.bmp" "$out/tavlok.bmp"; then
            echo "The numpy lookup's output is tavlok's, byte for byte."
        else
            echo "The numpy lookup's output differs from tavlok's."
        fi
    } >"$dir/checks.txt"
    rm -f "$out"/*.bmp "$main" "$second"
}

if [ "$quick" -eq 1 ]; then
    run_pair "12 MB" 2001 1999 "${ROUNDS_12MB:-3}" logo
    run_pair "100 MB" 5771 5777 "${ROUNDS_100MB:-2}" logo one-thread
else
    run_pair "12 MB" 2001 1999 "${ROUNDS_12MB:-11}" logo
    run_pair "100 MB" 5771 5777 "${ROUNDS_100MB:-9}" logo one-thread
    run_pair "100 MB, photo over photo" 5771 5777 "${ROUNDS_100MB_PHOTO:-5}" photo
    run_pair "1 GB" 18259 18255 "${ROUNDS_1GB:-5}" logo
fi
printf 'Load average at the end\t%s\n' "$(cut -d ' ' -f 1-3 /proc/loadavg)" >>"$results/machine.txt"

summary=$("$python" "$here/summarise_benchmarks.py" "$results")
echo "$summary"
# The raw measurements (hyperfine's JSON per round and more), for a closer look.
if [ -n "${BENCH_RESULTS_DIR:-}" ]; then cp -r "$results/." "$BENCH_RESULTS_DIR"; fi
if [ "$quick" -eq 0 ]; then
    magick_name=${magick[0]##*/}
    cat >"$repo/docs/benchmarks.md" <<EOF
# Benchmarks

Written by \`bench/run_benchmarks.sh\` on $(date -u +%Y-%m-%d); rerun it to measure another
machine (\`--quick\` for a short try that writes nothing). Whole runs: two 24-bit files in, one
out, inputs in the page cache; tavlok runs on one thread, the image suites with their default
number of threads (one per processor) and, for the 100 MB logo pair, on one thread as well. The
I/O floor (\`bench/io_floor.cpp\`) does the tool's two reads and its write with the same image
buffers and no blend, so its time is what a run costs without the blend.
ImageMagick and GraphicsMagick compose the secondary image over the main one with
\`-compose screen\`, a blend like tavlok's; the numpy lookup replaces each byte through a
256 x 256 table made by tavlok itself, 16 MB of rows at a time. The main picture is
\`tavlok_sample photo\`; the secondary one is \`tavlok_sample logo\`, black but for a ring and a
bar (about four fifths of its bytes are 0), or for the second 100 MB pair the photo once more. The
commands, for the main file main.bmp and the secondary file logo.bmp:

| Name | Command |
|---|---|
| tavlok | \`tavlok -fi1c main.bmp -fi2c logo.bmp -foc out.bmp -typl 0\` |
| I/O floor | \`tavlok_io_floor main.bmp logo.bmp out.bmp\` |
| ImageMagick | \`$magick_name main.bmp logo.bmp -compose screen -composite out.bmp\` |
| GraphicsMagick | \`gm composite -compose screen logo.bmp main.bmp out.bmp\` |
| numpy lookup | \`python3 bench/numpy_overlay.py table.npy main.bmp logo.bmp out.bmp\` |

How to read the figures: past the processor's caches the blend is a pass over memory that reads
both images and writes the main one, three bytes of memory traffic for every blended byte where
memcpy moves two, so a kernel that keeps up with memory blends at about two thirds of memcpy's
rate. The floor itself moves about eight bytes per output byte (each read copies from the page
cache into fresh memory that the kernel first clears; the write copies once more), so even a blend
that runs at memory speed adds a share of the floor that no kernel can take away on a single
thread. Where the secondary image is black the blend changes nothing, and the kernels pass over
such stretches without touching the main image, which leaves one byte of traffic (reading the
secondary byte) instead of three: the logo pairs profit from that, the photo-over-photo pair and
the kernel benchmark's random bytes do not.

Other jobs on the machine, and on the machine that hosts it, slow some runs down by a factor of
two or more, and where the kernel pages idle memory out by itself (the machine table says so) a
run may find part of its inputs gone from the page cache. So the fastest run of each command,
which shows what it costs undisturbed, is the steadier figure; the medians are beside it.

On 64-bit ARM the kernel benchmark runs the NEON kernel beside the table kernel; run it on an ARM
machine (\`tavlok_bench_kernels\` from a build with \`-DTAVLOK_BUILD_BENCH=ON\` there). A cross-built
one also runs under qemu-user (Google Benchmark for arm64: the arm64 \`.deb\` files of
libbenchmark-dev and libbenchmark1debian unpacked into a folder, \`-Dbenchmark_DIR=\` its
\`usr/lib/aarch64-linux-gnu/cmake/benchmark\`, and its \`usr/lib/aarch64-linux-gnu\` on
\`LD_LIBRARY_PATH\` for \`qemu-aarch64 -L /usr/aarch64-linux-gnu\`), but that shows only that it runs.
Figures under an emulator say nothing about speed: it translates every instruction, vector ones at
a far higher cost than others, so not even the order of the kernels carries over to an ARM
processor. (Emulated, in one run on an x86-64 machine with qemu 7.2, the NEON kernel blended at
0.43 x the table kernel's rate.)

$summary
EOF
    echo "run_benchmarks: wrote docs/benchmarks.md" >&2
fi
