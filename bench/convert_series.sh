#!/usr/bin/env bash
# The --convert series: tavlok-batch --convert on 100 JPEG photos of 12 megapixels beside
# ImageMagick, GraphicsMagick and vips doing the same overlay (decode, blend with the logo at the
# bottom-left corner, write a BMP), every figure a ratio measured in one run; and the choice of
# the decoding library: the decode alone of a 24-megapixel JPEG and of a 100 MB version-5 BMP
# with ImageMagick's MagickWand, GraphicsMagick and libvips (bench/decode_libraries.cpp).
#
#   bench/convert_series.sh            CONVERT_ROUNDS (default 5) rounds of each comparison (about
#                                      15 minutes)
#   bench/convert_series.sh --quick    2 rounds
#
# Every comparison runs BENCH_REPETITIONS (default 3) whole times, each of its own warm-up and
# shuffled rounds, and gives each ratio as the median over them with their range (compare.py
# --repetitions).
# Prints the tables (compare.py's) on standard output, as docs/benchmarks.md quotes them. In a
# temporary folder (under TMPDIR, default /tmp; about 4 GB) it builds tavlok-batch and
# tavlok_sample (Release), the three decode probes, makes one 4000 x 3000 tavlok_sample photo
# saved as a JPEG of quality 90 by ImageMagick and copied 100 times, and logo.bmp, a 401 x 301
# tavlok_sample logo. The candidates, each writing out/NAME.bmp for every photo, out/ emptied
# (and a sync) before each run:
#   tavlok-batch        tavlok-batch --convert -s logo.bmp -o out photos/*.jpg, one thread per
#                       processor (the baseline); again with Debian's ImageMagick policy, whose
#                       256 MiB of pixel memory lets two of these photos decode at a time; and
#                       with -j 1
#   decode alone        the decode probe on each photo in turn: what -j 1 spends decoding
#   mogrify             ImageMagick's mogrify -draw "image Screen ..." of all photos, one process
#   composite           ImageMagick's composite -compose screen, one process a photo, one per
#                       processor at a time (xargs -P)
#   gm mogrify, gm composite   the same with GraphicsMagick
#   vips                vips composite2 ... screen, one process a photo, xargs -P, each vips on
#                       one thread (VIPS_CONCURRENCY=1); vips writes BMP through ImageMagick, with
#                       the alpha channel that composite2 adds
#   cp                  cp of the JPEGs: the floor of reading and writing files
# The image suites (and tavlok-batch but where said) run with the resource limits raised by a
# policy file in the temporary folder (MAGICK_CONFIGURE_PATH), as in run_benchmarks.sh.
#
# Needs cmake, g++, time, imagemagick, graphicsmagick, libvips-tools, libmagickwand-dev,
# libgraphicsmagick1-dev, libvips-dev and python3 (Debian packages).
set -euo pipefail

rounds=${CONVERT_ROUNDS:-5}
repetitions=${BENCH_REPETITIONS:-3}
case "${1:-}" in
    --quick) rounds=2 ;;
    "") ;;
    *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tavlok-convert-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
jobs=$(nproc)

cmake -S "$repo" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DTAVLOK_BUILD_TESTS=OFF >/dev/null
cmake --build "$work/build" -j "${BENCH_BUILD_JOBS:-6}" --target tavlok-batch tavlok_sample \
    >/dev/null
batch=$work/build/src/tavlok-batch
sample=$work/build/tavlok_sample
for library in MagickWand:MAGICKWAND GraphicsMagick:GRAPHICSMAGICK vips:VIPS; do
    name=${library%%:*}
    g++ -O2 -std=c++17 "-DWITH_${library#*:}" "$here/decode_libraries.cpp" -o "$work/decode-$name" \
        $(pkg-config --cflags --libs "$name")
done

mkdir -p "$work/magick" "$work/photos" "$work/out"
cat >"$work/magick/policy.xml" <<'POLICY'
<policymap>
  <policy domain="resource" name="memory" value="16GiB"/>
  <policy domain="resource" name="map" value="16GiB"/>
  <policy domain="resource" name="disk" value="16GiB"/>
  <policy domain="resource" name="area" value="4GP"/>
  <policy domain="resource" name="width" value="64KP"/>
  <policy domain="resource" name="height" value="64KP"/>
</policymap>
POLICY
export MAGICK_CONFIGURE_PATH=$work/magick
cd "$work"
"$sample" photo 4000 3000 photo.bmp
convert photo.bmp -quality 90 photos/p000.jpg
for i in $(seq 1 99); do cp photos/p000.jpg "photos/p$(printf %03d "$i").jpg"; done
"$sample" logo 401 301 logo.bmp
"$sample" photo 6000 4000 p24.bmp
convert p24.bmp -quality 90 p24.jpg
"$sample" photo 5773 5773 p100.bmp
convert p100.bmp BMP:p100v5.bmp

compare=(python3 "$here/compare.py" --rounds "$rounds" --warmup 1 --repetitions "$repetitions")
echo "## Decoding alone, one process a picture"
for picture in p24.jpg p100v5.bmp; do
    "${compare[@]}" --baseline MagickWand --label "decode $picture" \
        -c MagickWand "$work/decode-MagickWand $picture" \
        -c GraphicsMagick "$work/decode-GraphicsMagick $picture" \
        -c vips "$work/decode-vips $picture"
done

# The peers that run one process a photo, one per processor at a time: a script each, which
# xargs starts with the photo's name.
peer() {
    printf '%s\n' '#!/bin/sh' "$2" >"$work/one-$1.sh"
    printf '%s\n' '#!/bin/sh' \
        "printf '%s\\n' photos/*.jpg | xargs -P $jobs -n 1 sh $work/one-$1.sh" >"$work/all-$1.sh"
}
peer composite 'composite -compose screen -gravity southwest logo.bmp "$1" -type TrueColor "out/$(basename "$1" .jpg).bmp"'
peer gm-composite 'gm composite -compose screen -gravity southwest logo.bmp "$1" -type TrueColor "out/$(basename "$1" .jpg).bmp"'
peer vips 'VIPS_CONCURRENCY=1 vips composite2 "$1" logo.bmp "out/$(basename "$1" .jpg).bmp" screen --x 0 --y 2699'
printf '%s\n' '#!/bin/sh' 'for f in photos/*.jpg; do "$1" "$f"; done' >"$work/each-decode.sh"
printf '%s\n' '#!/bin/sh' 'cd photos && exec gm mogrify -output-directory ../out -format bmp -type TrueColor -gravity SouthWest -draw "image Screen 0,0 0,0 '"'"'../logo.bmp'"'"'" *.jpg' >"$work/gm-mogrify.sh"

echo "## --convert of 100 JPEG photos of 12 megapixels"
"${compare[@]}" --baseline tavlok-batch --prepare "rm -rf out; mkdir out; sync" \
    --label "100 JPEG photos, 4000 x 3000, $jobs threads" \
    -c tavlok-batch "$batch --convert -s logo.bmp -o out $(echo photos/*.jpg)" \
    -c "tavlok-batch, Debian's policy" \
        "env -u MAGICK_CONFIGURE_PATH $batch --convert -s logo.bmp -o out $(echo photos/*.jpg)" \
    -c "tavlok-batch -j 1" "$batch --convert -j 1 -s logo.bmp -o out $(echo photos/*.jpg)" \
    -c "decode alone, one at a time" "sh $work/each-decode.sh $work/decode-MagickWand" \
    -c mogrify "mogrify -path out -format bmp -type TrueColor -gravity SouthWest -draw \"image Screen 0,0 0,0 'logo.bmp'\" $(echo photos/*.jpg)" \
    -c composite "sh $work/all-composite.sh" \
    -c "gm mogrify" "sh $work/gm-mogrify.sh" \
    -c "gm composite" "sh $work/all-gm-composite.sh" \
    -c vips "sh $work/all-vips.sh" \
    -c cp "cp $(echo photos/*.jpg) out/"
