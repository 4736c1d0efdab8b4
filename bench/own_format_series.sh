#!/usr/bin/env bash
# The own-format series: tavlok-batch --convert giving each photo back in its own format (JPEG in
# the coefficient domain, PNG, WebP and TIFF through their libraries) beside the floor of each
# format and the image suites doing the same overlay into the same format, every figure a ratio
# measured in one run; the results' sizes against the photos'; and tavlok-batch's peak memory
# on 24-megapixel JPEGs and PNGs at -j 1 and at one thread per processor.
#
#   bench/own_format_series.sh          OWN_ROUNDS (default 2) counted rounds of each
#                                       comparison, BENCH_REPETITIONS (default 1) whole times, and
#                                       the section of docs/benchmarks.md written from them (about
#                                       20 minutes on 4 processors)
#   bench/own_format_series.sh --quick  a tenth of the pictures, 2 rounds, docs/benchmarks.md
#                                       left alone (about 4 minutes)
#   bench/own_format_series.sh --from-results DIR   the section again from the JSON in DIR
#
# The pictures (bench/photo_pictures.py, fixed seeds: four of each set drawn, copied in turn up
# to its count) are 4000 x 3000 (12 megapixels): 100 JPEGs of quality 90 (4:2:0), 40 PNGs (zlib
# level 6), 40 lossy WebPs of quality 90 and 20 uncompressed TIFFs; and for the memory, 8 JPEGs
# and 8 PNGs of 6000 x 4000 (24 megapixels). The logo is logo.png, 600 x 200, a ring and a bar
# with soft edges and a half-transparent shadow (8-bit RGBA). tavlok-batch removes its alpha
# over black; the suites compose it by its alpha with screen at the bottom-left corner, which is
# the same blend. The candidates, each writing out/NAME.EXT, out/ emptied (and a sync) before
# each run:
#   JPEG   tavlok-batch --convert -s logo.png -o out (one thread per processor: the baseline)
#          and with -j 1; jpegtran -copy all, the cost of writing a JPEG again without decoding
#          it, one process a picture, one per processor at a time (xargs -P) and one at a time;
#          ImageMagick composite, GraphicsMagick gm composite and vips composite2 (one thread
#          each, VIPS_CONCURRENCY=1), one process a picture, one per processor, each writing JPEG
#          at the photo's quality, 90
#   PNG, WebP, TIFF   tavlok-batch as above (the baseline); composite and vips composite2 one
#          per processor writing the photo's format (WebP at quality 90, vips' PNG and TIFF
#          with an alpha channel); the floor, the format library's own tools decoding and
#          encoding each picture, one per processor: pngtopnm | pnmtopng (libpng), dwebp to PAM
#          then cwebp -q 90 (libwebp), tiffcp (libtiff)
# The sizes: each candidate once more after the rounds, its results' bytes over the photos'.
# The memory: /usr/bin/time's largest resident set of tavlok-batch at -j 1 and at one thread
# per processor on the 24-megapixel sets.
#
# Run it on the processors the figures are for: taskset -c 0-3 bench/own_format_series.sh for 4
# (every "one per processor" is nproc, which follows taskset). In a temporary folder (under
# TMPDIR, default /tmp; about 5 GB) it builds tavlok-batch (Release) unless TAVLOK_BATCH names
# one. Needs cmake, g++, time, imagemagick, graphicsmagick, libvips-tools,
# libjpeg-turbo-progs, netpbm, webp, libtiff-tools, and python3 with python3-numpy and
# python3-pil (Debian packages).
set -euo pipefail

rounds=${OWN_ROUNDS:-2}
repetitions=${BENCH_REPETITIONS:-1}
scale=1
quick=0
from_results=""
case "${1:-}" in
    --quick) rounds=2; repetitions=1; scale=10; quick=1 ;;
    --from-results)
        [ -n "${2:-}" ] || { echo "usage: $0 --from-results DIR" >&2; exit 2; }
        from_results=$2 ;;
    "") ;;
    *) echo "usage: $0 [--quick | --from-results DIR]" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)

fail() { echo "own_format_series: $*" >&2; exit 1; }
. "$here/series_common.sh"
find_python

begin="<!-- own format series: bench/own_format_series.sh -->"
end="<!-- end of the own format series -->"
if [ -n "$from_results" ]; then
    text=$("$python" "$here/summarise_own_format.py" "$from_results")
    echo "$text"
    "$python" "$here/insert_section.py" "$repo/docs/benchmarks.md" "$begin" "$end" "$text"
    exit 0
fi

for tool in jpegtran composite gm vips pngtopnm pnmtopng dwebp cwebp tiffcp /usr/bin/time; do
    command -v "$tool" >/dev/null || fail "$tool not found"
done
work=$(mktemp -d "${TMPDIR:-/tmp}/tavlok-own-format-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
jobs=$(nproc)
results=$work/results
mkdir -p "$results" "$work/out"

batch=${TAVLOK_BATCH:-}
if [ -z "$batch" ]; then
    cmake -S "$repo" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DTAVLOK_BUILD_TESTS=OFF >/dev/null
    cmake --build "$work/build" -j "${BENCH_BUILD_JOBS:-$jobs}" --target tavlok-batch >/dev/null
    batch=$work/build/src/tavlok-batch
fi
raise_magick_limits "$work/magick"
cd "$work"

# The sets: name, extension, count (at full size), width, height.
sets=("JPEG jpg 100 4000 3000" "PNG png 40 4000 3000" "WebP webp 40 4000 3000"
      "TIFF tif 20 4000 3000" "JPEG-24 jpg 8 6000 4000" "PNG-24 png 8 6000 4000")
make="$python $here/photo_pictures.py"
{
    echo "$make logo 600 200 logo.png"
    seed=100
    for set in "${sets[@]}"; do
        read -r name ext count width height <<<"$set"
        mkdir -p "$work/photos-$name"
        for k in 0 1 2 3; do
            seed=$((seed + 1))
            echo "$make photo $width $height $seed photos-$name/p00$k.$ext"
        done
    done
} | xargs -P "$jobs" -I{} sh -c '{}'
for set in "${sets[@]}"; do
    read -r name ext count width height <<<"$set"
    count=$(( (count + scale - 1) / scale ))
    [ "$count" -ge 4 ] || count=4
    for i in $(seq 4 $((count - 1))); do
        cp "photos-$name/p00$((i % 4)).$ext" "photos-$name/p$(printf %03d "$i").$ext"
    done
done

compare=("$python" "$here/compare.py" --rounds "$rounds" --warmup 1 --repetitions "$repetitions"
         --no-memory)
prepare="rm -rf out; mkdir out; sync"
blend='-compose screen -gravity southwest logo.png'

# Runs each named candidate of a comparison once more and writes the bytes of its results and
# of the photos to FILE as JSON: sizes FILE PHOTOS NAME COMMAND [NAME COMMAND ...].
sizes() {
    local file=$1 photos=$2
    shift 2
    {
        printf '{"photos": %s' "$(cat "$photos"/* | wc -c)"
        while [ $# -gt 0 ]; do
            sh -c "$prepare"
            sh -c "$2" >/dev/null 2>&1
            printf ', "%s": %s' "$1" "$(cat out/* | wc -c)"
            shift 2
        done
        echo '}'
    } >"$file"
}

# JPEG: the whole series of candidates, as the header says.
set -- ${sets[0]}
photos=photos-JPEG
count=$(ls $photos | wc -l)
all=$(echo $photos/*)
y=$(($5 - 200))
each_picture "$work" jpegtran "$photos" jpg "$jobs" 'jpegtran -copy all -outfile "$n" "$1"'
each_picture "$work" composite-jpg "$photos" jpg "$jobs" "composite $blend \"\$1\" -quality 90 \"\$n\""
each_picture "$work" gm-jpg "$photos" jpg "$jobs" "gm composite $blend \"\$1\" -quality 90 \"\$n\""
each_picture "$work" vips-jpg "$photos" jpg "$jobs" \
    "VIPS_CONCURRENCY=1 vips composite2 \"\$1\" logo.png \"\$n[Q=90]\" screen --x 0 --y $y"
each_picture "$work" jpegtran-1 "$photos" jpg 1 'jpegtran -copy all -outfile "$n" "$1"'
label="$count JPEG photos of $4 x $5, quality 90, JPEG out"
echo "## $label" >&2
"${compare[@]}" --baseline tavlok-batch --prepare "$prepare" --label "$label" \
    --json "$results/own-jpg.json" --meta "format=JPEG" --meta "count=$count" \
    --meta "width=$4" --meta "height=$5" --meta "bytes=$(cat $photos/* | wc -c)" \
    -c tavlok-batch "$batch --convert -s logo.png -o out $all" \
    -c "tavlok-batch -j 1" "$batch --convert -j 1 -s logo.png -o out $all" \
    -c jpegtran "sh $work/all-jpegtran.sh" \
    -c "jpegtran, one at a time" "sh $work/all-jpegtran-1.sh" \
    -c composite "sh $work/all-composite-jpg.sh" \
    -c "gm composite" "sh $work/all-gm-jpg.sh" \
    -c vips "sh $work/all-vips-jpg.sh" >&2
sizes "$results/sizes-jpg.json" "$photos" \
    tavlok-batch "$batch --convert -s logo.png -o out $all" \
    jpegtran "sh $work/all-jpegtran.sh" \
    composite "sh $work/all-composite-jpg.sh" \
    "gm composite" "sh $work/all-gm-jpg.sh" \
    vips "sh $work/all-vips-jpg.sh"

# PNG, WebP, TIFF: the own format out, the floor and two suites.
for index in 1 2 3; do
    set -- ${sets[$index]}
    name=$1 ext=$2
    photos=photos-$name
    count=$(ls $photos | wc -l)
    all=$(echo $photos/*)
    y=$(($5 - 200))
    case $ext in
        png) floor='pngtopnm "$1" | pnmtopng > "$n"'; suffix=""; quality="" ;;
        webp) floor='dwebp -quiet "$1" -pam -o "$n.pam" && cwebp -quiet -q 90 "$n.pam" -o "$n" && rm "$n.pam"'
              suffix="[Q=90]"; quality="-quality 90" ;;
        tif) floor='tiffcp "$1" "$n"'; suffix=""; quality="" ;;
    esac
    each_picture "$work" "floor-$ext" "$photos" "$ext" "$jobs" "$floor"
    each_picture "$work" "composite-$ext" "$photos" "$ext" "$jobs" \
        "composite $blend \"\$1\" $quality \"\$n\""
    each_picture "$work" "vips-$ext" "$photos" "$ext" "$jobs" \
        "VIPS_CONCURRENCY=1 vips composite2 \"\$1\" logo.png \"\$n$suffix\" screen --x 0 --y $y"
    label="$count $name photos of $4 x $5, $name out"
    echo "## $label" >&2
    "${compare[@]}" --baseline tavlok-batch --prepare "$prepare" --label "$label" \
        --json "$results/own-$ext.json" --meta "format=$name" --meta "count=$count" \
        --meta "width=$4" --meta "height=$5" --meta "bytes=$(cat $photos/* | wc -c)" \
        -c tavlok-batch "$batch --convert -s logo.png -o out $all" \
        -c floor "sh $work/all-floor-$ext.sh" \
        -c composite "sh $work/all-composite-$ext.sh" \
        -c vips "sh $work/all-vips-$ext.sh" >&2
    sizes "$results/sizes-$ext.json" "$photos" \
        tavlok-batch "$batch --convert -s logo.png -o out $all" \
        floor "sh $work/all-floor-$ext.sh" \
        composite "sh $work/all-composite-$ext.sh" \
        vips "sh $work/all-vips-$ext.sh"
done

# Peak memory on the 24-megapixel sets, at -j 1 and at one thread per processor.
{
    printf '{"jobs": %s' "$jobs"
    for index in 4 5; do
        set -- ${sets[$index]}
        for j in 1 "$jobs"; do
            sh -c "$prepare"
            /usr/bin/time -f %M -o "$work/peak" "$batch" --convert -j "$j" -s logo.png -o out \
                photos-$1/* >/dev/null 2>&1
            printf ', "%s -j %s": %s' "$1" "$j" "$(cat "$work/peak")"
        done
        printf ', "%s count": %s' "$1" "$(ls photos-$1 | wc -l)"
    done
    echo '}'
} >"$results/memory.json"

if [ -n "${BENCH_RESULTS_DIR:-}" ]; then
    mkdir -p "$BENCH_RESULTS_DIR/own-format"
    cp -r "$results/." "$BENCH_RESULTS_DIR/own-format"
fi
text=$("$python" "$here/summarise_own_format.py" "$results")
echo "$text"
if [ "$quick" -eq 0 ]; then
    # The section replaces the one between its markers in docs/benchmarks.md, or is added at the
    # end; the rest of the file is the other scripts' and the hand-written text's.
    "$python" "$here/insert_section.py" "$repo/docs/benchmarks.md" "$begin" "$end" "$text"
    echo "own_format_series: wrote its section of docs/benchmarks.md" >&2
fi
