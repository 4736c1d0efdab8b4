#!/usr/bin/env bash
# The --convert series: tavlok-batch --convert on photo-like JPEG, PNG, WebP and TIFF pictures
# with a PNG logo that has an alpha channel, beside ImageMagick, GraphicsMagick and vips doing the
# same overlay (decode, blend the logo in at the bottom-left corner, write a BMP), every figure a
# ratio measured in one run; and the choice of the decoding library: the decode alone of a
# 24-megapixel JPEG and of a 100 MB version-5 BMP with ImageMagick's MagickWand, GraphicsMagick
# and libvips (bench/decode_libraries.cpp).
#
#   bench/convert_series.sh            CONVERT_ROUNDS (default 3) rounds of each comparison, and
#                                      the section of docs/benchmarks.md written from them (about
#                                      15 minutes on 5 processors)
#   bench/convert_series.sh --quick    2 rounds, one repetition, docs/benchmarks.md left alone
#   bench/convert_series.sh --from-results DIR   the section again from the JSON in DIR
#
# Every comparison runs BENCH_REPETITIONS (default 3) whole times, each of its own warm-up and
# shuffled paired rounds, the baseline again as the A/A control, and gives each ratio as the median
# over them with their range (compare.py --repetitions), with the processors, the filesystem and
# the load average. Prints compare.py's tables on standard error as they come and the section on
# standard output; with BENCH_RESULTS_DIR set, compare.py's JSON is kept in its convert/.
#
# The pictures (bench/photo_pictures.py, fixed seeds, so the same bytes every run) are landscapes
# of fractal noise with a horizon, clouds, haze and grain, which compress and decode as photos
# do, not smooth fields: each set is four pictures of its own seeds, copied in turn up to its
# count, in a folder of its own, at the size its format usually has:
#   JPEG   40 photos of 4000 x 3000 (12 megapixels, a camera's), quality 90, 4:2:0
#   PNG    10 of 3000 x 2000, zlib level 6 (an edited or exported picture)
#   WebP   20 of 2048 x 1536, lossy, quality 90 (a picture for the web)
#   TIFF   10 of 4000 x 3000, uncompressed (a raw converter's or a scanner's export)
# and logo.png, 401 x 301, a ring and a bar with soft edges and a half-transparent soft shadow on
# a transparent ground (8-bit RGBA). The candidates, each writing out/NAME.bmp for every picture,
# out/ emptied (and a sync) before each run:
#   tavlok-batch        tavlok-batch --convert --format bmp -s logo.png -o out FOLDER/*, one
#                       thread per processor (the baseline), the logo's alpha removed over black as
#                       tavlok-check's fix does; again with Debian's ImageMagick policy (256 MiB
#                       of pixel memory for the process); and with -j 1
#   decode alone        MagickWand's decode probe on each picture in turn
#   mogrify             ImageMagick's mogrify -draw "image Screen ..." of all pictures, one process
#   composite           ImageMagick's composite -compose screen, one process a picture, one per
#                       processor at a time (xargs -P)
#   gm mogrify, gm composite   the same with GraphicsMagick (gm mogrify at the corner's offset:
#                       its -draw does not follow -gravity)
#   vips                vips composite2 ... screen, one process a picture, xargs -P, each vips on
#                       one thread (VIPS_CONCURRENCY=1); vips writes BMP through ImageMagick, with
#                       an alpha channel
#   cp                  cp of the pictures: the floor of reading and writing files
# The image suites compose the logo by its alpha; for screen, that is the blend of the logo
# flattened over black. They (and tavlok-batch but where said) run with the resource limits
# raised by a policy file in the temporary folder (MAGICK_CONFIGURE_PATH), as in
# run_benchmarks.sh. Run it on the processors the figures are for: taskset -c 0-4 bench/... for 5.
#
# In a temporary folder (under TMPDIR, default /tmp; about 3 GB) it builds tavlok-batch (Release)
# and the three decode probes.
# Needs cmake, g++, time, imagemagick, graphicsmagick, libvips-tools, libmagickwand-dev,
# libgraphicsmagick1-dev, libvips-dev, and python3 with python3-numpy and python3-pil (Debian
# packages).
set -euo pipefail

rounds=${CONVERT_ROUNDS:-3}
repetitions=${BENCH_REPETITIONS:-3}
quick=0
from_results=""
case "${1:-}" in
    --quick) rounds=2; repetitions=1; quick=1 ;;
    --from-results)
        [ -n "${2:-}" ] || { echo "usage: $0 --from-results DIR" >&2; exit 2; }
        from_results=$2 ;;
    "") ;;
    *) echo "usage: $0 [--quick | --from-results DIR]" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)

fail() { echo "convert_series: $*" >&2; exit 1; }
. "$here/series_common.sh"
find_python

section() {
    "$python" "$here/summarise_convert.py" "$1"
}

if [ -n "$from_results" ]; then
    text=$(section "$from_results")
    echo "$text"
    "$python" "$here/insert_section.py" "$repo/docs/benchmarks.md" \
        "<!-- convert series: bench/convert_series.sh -->" "<!-- end of the convert series -->" \
        "$text"
    exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tavlok-convert-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
jobs=$(nproc)
results=$work/results
mkdir -p "$results"

cmake -S "$repo" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DTAVLOK_BUILD_TESTS=OFF >/dev/null
cmake --build "$work/build" -j "${BENCH_BUILD_JOBS:-$jobs}" --target tavlok-batch >/dev/null
batch=$work/build/src/tavlok-batch
for library in MagickWand:MAGICKWAND GraphicsMagick:GRAPHICSMAGICK vips:VIPS; do
    name=${library%%:*}
    g++ -O2 -std=c++17 "-DWITH_${library#*:}" "$here/decode_libraries.cpp" -o "$work/decode-$name" \
        $(pkg-config --cflags --libs "$name")
done

mkdir -p "$work/out"
raise_magick_limits "$work/magick"
cd "$work"

# The sets: name, extension, width, height, count.
sets=("JPEG jpg 4000 3000 40" "PNG png 3000 2000 10" "WebP webp 2048 1536 20" "TIFF tif 4000 3000 10")
make="$python $here/photo_pictures.py"
{
    echo "$make logo 401 301 logo.png"
    echo "$make photo 6000 4000 24 p24.jpg"
    echo "$make photo 5773 5773 100 p100.bmp"
    seed=0
    for set in "${sets[@]}"; do
        read -r name ext width height count <<<"$set"
        mkdir -p "$work/photos-$ext"
        for k in 0 1 2 3; do
            seed=$((seed + 1))
            echo "$make photo $width $height $seed photos-$ext/p00$k.$ext"
        done
    done
} | xargs -P "$jobs" -I{} sh -c '{}'
convert p100.bmp BMP:p100v5.bmp
rm p100.bmp
for set in "${sets[@]}"; do
    read -r name ext width height count <<<"$set"
    for i in $(seq 4 $((count - 1))); do
        cp "photos-$ext/p00$((i % 4)).$ext" "photos-$ext/p$(printf %03d "$i").$ext"
    done
done

compare=(python3 "$here/compare.py" --rounds "$rounds" --warmup 1 --repetitions "$repetitions")
echo "## Decoding alone, one process a picture" >&2
for picture in p24.jpg p100v5.bmp; do
    "${compare[@]}" --baseline MagickWand --label "decode $picture" \
        --json "$results/decode-${picture%%.*}.json" \
        -c MagickWand "$work/decode-MagickWand $picture" \
        -c GraphicsMagick "$work/decode-GraphicsMagick $picture" \
        -c vips "$work/decode-vips $picture" >&2
done

printf '%s\n' '#!/bin/sh' 'for f in "$2"/*; do "$1" "$f"; done' >"$work/each-decode.sh"
for set in "${sets[@]}"; do
    read -r name ext width height count <<<"$set"
    photos=photos-$ext
    # The peers that run one process a picture, one per processor at a time: a script each,
    # which xargs starts with the picture's name, writing out/NAME.bmp.
    y=$((height - 301))
    peer() { each_picture "$work" "$1-$ext" "$photos" bmp "$jobs" "$2"; }
    peer composite 'composite -compose screen -gravity southwest logo.png "$1" -type TrueColor "$n"'
    peer gm-composite 'gm composite -compose screen -gravity southwest logo.png "$1" -type TrueColor "$n"'
    peer vips "VIPS_CONCURRENCY=1 vips composite2 \"\$1\" logo.png \"\$n\" screen --x 0 --y $y"
    printf '%s\n' '#!/bin/sh' "cd $photos && exec gm mogrify -output-directory ../out -format bmp -draw \"image Screen 0,$y 0,0 '../logo.png'\" -type TrueColor *" \
        >"$work/gm-mogrify-$ext.sh"
    all=$(echo $photos/*)
    label="$count $name pictures of $width x $height, $jobs threads"
    echo "## --convert of $label" >&2
    "${compare[@]}" --baseline tavlok-batch --prepare "rm -rf out; mkdir out; sync" \
        --label "$label" --json "$results/convert-$ext.json" \
        --meta "format=$name" --meta "count=$count" --meta "width=$width" \
        --meta "height=$height" --meta "bytes=$(cat $photos/* | wc -c)" \
        -c tavlok-batch "$batch --convert --format bmp -s logo.png -o out $all" \
        -c "tavlok-batch, Debian's policy" \
            "env -u MAGICK_CONFIGURE_PATH $batch --convert --format bmp -s logo.png -o out $all" \
        -c "tavlok-batch -j 1" "$batch --convert --format bmp -j 1 -s logo.png -o out $all" \
        -c "decode alone, one at a time" "sh $work/each-decode.sh $work/decode-MagickWand $photos" \
        -c mogrify "mogrify -path out -format bmp -gravity SouthWest -draw \"image Screen 0,0 0,0 'logo.png'\" -type TrueColor $all" \
        -c composite "sh $work/all-composite-$ext.sh" \
        -c "gm mogrify" "sh $work/gm-mogrify-$ext.sh" \
        -c "gm composite" "sh $work/all-gm-composite-$ext.sh" \
        -c vips "sh $work/all-vips-$ext.sh" \
        -c cp "cp $all out/" >&2
done

if [ -n "${BENCH_RESULTS_DIR:-}" ]; then
    mkdir -p "$BENCH_RESULTS_DIR/convert"
    cp -r "$results/." "$BENCH_RESULTS_DIR/convert"
fi
text=$(section "$results")
echo "$text"
if [ "$quick" -eq 0 ]; then
    # The section replaces the one between its markers in docs/benchmarks.md, or is added at the
    # end; the rest of the file is the other scripts' and the hand-written text's.
    "$python" "$here/insert_section.py" "$repo/docs/benchmarks.md" \
        "<!-- convert series: bench/convert_series.sh -->" "<!-- end of the convert series -->" \
        "$text"
    echo "convert_series: wrote its section of docs/benchmarks.md" >&2
fi
