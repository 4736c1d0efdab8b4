#!/bin/sh
# Makes the README's pictures: the two sample images of the quick start (tavlok_sample), the
# result of overlaying one on the other with tavlok itself, each converted to PNG with netpbm.
#
#   docs/make-pictures.sh [BUILD_DIR]          writes docs/images/{photo,logo,result}.png
#   docs/make-pictures.sh --check [BUILD_DIR]  fails unless the committed pictures show exactly
#                                              the pixels that this build makes
#
# BUILD_DIR (default build/release) holds a built tavlok and tavlok_sample. The check compares
# decoded pixels, not PNG bytes, so that another zlib cannot fail it. It also runs the conversion
# the manual recommends (bmptopnm | ppmtobmp -bpp 24) and makes sure tavlok takes its output.
# Needs netpbm (bmptopnm, ppmtobmp, pnmtopng, pngtopnm).
set -eu

check=0
if [ "${1:-}" = "--check" ]; then
    check=1
    shift
fi
cd "$(dirname "$0")/.."
build=${1:-build/release}
tavlok=$build/src/tavlok
sample=$build/tavlok_sample
images=docs/images

for tool in "$tavlok" "$sample"; do
    if [ ! -x "$tool" ]; then
        echo "make-pictures: $tool not found; build first (cmake --build --preset release)" >&2
        exit 1
    fi
done
for tool in bmptopnm ppmtobmp pnmtopng pngtopnm; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "make-pictures: $tool not found; install netpbm" >&2
        exit 1
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs tavlok and fails when it reports a fault: its exit status is always 0.
overlay() {
    "$tavlok" -fi1c "$1" -fi2c "$2" -foc "$3" -typl 0 >"$work/screen.txt"
    if grep -q '^Chyba:' "$work/screen.txt"; then
        echo "make-pictures: tavlok refused $1 + $2:" >&2
        cat "$work/screen.txt" >&2
        exit 1
    fi
}

# The same sizes and order as the README's quick start.
"$sample" photo 320 240 "$work/photo.bmp"
"$sample" logo 200 160 "$work/logo.bmp"
overlay "$work/photo.bmp" "$work/logo.bmp" "$work/result.bmp"

if [ "$check" -eq 0 ]; then
    mkdir -p "$images"
    for name in photo logo result; do
        bmptopnm -quiet "$work/$name.bmp" | pnmtopng -quiet >"$images/$name.png"
    done
    echo "make-pictures: wrote $images/photo.png, logo.png and result.png"
    exit 0
fi

status=0
for name in photo logo result; do
    bmptopnm -quiet "$work/$name.bmp" >"$work/$name.fresh.ppm"
    if [ ! -f "$images/$name.png" ]; then
        echo "make-pictures: $images/$name.png is missing" >&2
        status=1
    elif ! pngtopnm -quiet "$images/$name.png" | cmp -s - "$work/$name.fresh.ppm"; then
        echo "make-pictures: $images/$name.png differs from what this build makes" >&2
        status=1
    fi
done
if [ "$status" -ne 0 ]; then
    echo "make-pictures: run docs/make-pictures.sh and commit docs/images/" >&2
    exit 1
fi

# The manual's conversion recipe: its output must be accepted and give the same picture.
bmptopnm -quiet "$work/photo.bmp" | ppmtobmp -quiet -bpp 24 >"$work/converted.bmp"
overlay "$work/converted.bmp" "$work/logo.bmp" "$work/converted-result.bmp"
bmptopnm -quiet "$work/converted-result.bmp" | cmp -s - "$work/result.fresh.ppm" || {
    echo "make-pictures: the picture converted by ppmtobmp gave another result" >&2
    exit 1
}
echo "make-pictures: $images/ shows this build's output; ppmtobmp output is accepted"
