#!/usr/bin/env bash
# The --logo-width series: tavlok-batch on 100 photos of five sizes (20 of each), with and
# without --logo-width 20%, side by side in one run of compare.py, so that the ratio of the two
# is the cost of laying the logo at a size relative to each photo: the resizes (one a distinct
# size the logo is laid at) and the blend of a logo of another size. The summary line of one run
# with the knob says how many resizes ran.
#
#   bench/resize_series.sh            RESIZE_ROUNDS (default 5) rounds, BENCH_REPETITIONS
#                                     (default 3) repetitions, and the section of
#                                     docs/benchmarks.md written from them
#   bench/resize_series.sh --quick    2 rounds, one repetition, docs/benchmarks.md left alone
#
# The photos are 24-bit BMPs tavlok takes as they are (the streaming path, the fastest, where a
# resize weighs most), photo-like pictures of bench/photo_pictures.py from fixed seeds, one of
# each size copied to 20: 2000 x 1500, 1800 x 1200, 1600 x 1067, 1280 x 960 and 1024 x 768
# (about 540 MB in all), once in runs of 20 of a size (the worst order: every thread reaches a
# new size at once and waits while one makes it) and once with the sizes taking turns. The logo is bench/photo_pictures.py's 401 x 301 RGBA PNG with soft edges
# and a half-transparent shadow, decoded once by the imaging module in both runs; at 20% it is
# laid 400, 360, 320, 256 and 205 pixels wide, about its own width on the largest photos. Each
# run writes out/NAME.bmp for every photo, out/ emptied (and a sync) before each.
#
# Beside it, the resize alone of the logo to each of the five sizes, through the decoding
# module's table on one thread (bench/resize_alone.cpp), the median of 21 in milliseconds.
#
# In a temporary folder (under TMPDIR, default /tmp) it builds tavlok-batch (Release). Needs
# cmake, g++, libmagickwand-dev, and python3 with python3-numpy and python3-pil (Debian packages).
set -euo pipefail

rounds=${RESIZE_ROUNDS:-5}
repetitions=${BENCH_REPETITIONS:-3}
quick=0
case "${1:-}" in
    --quick) rounds=2; repetitions=1; quick=1 ;;
    "") ;;
    *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)

fail() { echo "resize_series: $*" >&2; exit 1; }
python=""
for candidate in python3 /usr/bin/python3; do
    if "$candidate" -c "import numpy, PIL" >/dev/null 2>&1; then
        python=$candidate
        break
    fi
done
[ -n "$python" ] || fail "no python3 with numpy and PIL found (python3-numpy, python3-pil)"

work=$(mktemp -d "${TMPDIR:-/tmp}/tavlok-resize-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
jobs=$(nproc)

cmake -S "$repo" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DTAVLOK_BUILD_TESTS=OFF >/dev/null
cmake --build "$work/build" -j "${BENCH_BUILD_JOBS:-$jobs}" --target tavlok-batch >/dev/null
batch=$work/build/src/tavlok-batch
g++ -O2 -std=c++17 -I"$repo/src" "$here/resize_alone.cpp" -o "$work/resize-alone" -ldl
cd "$work"

sizes=("2000 1500" "1800 1200" "1600 1067" "1280 960" "1024 768")
make="$python $here/photo_pictures.py"
mkdir -p photos mixed out
{
    echo "$make logo 401 301 logo.png"
    seed=0
    for size in "${sizes[@]}"; do
        seed=$((seed + 1))
        read -r width height <<<"$size"
        echo "$make photo $width $height $seed photos/s$seed-00.bmp"
    done
} | xargs -P "$jobs" -I{} sh -c '{}'
for seed in 1 2 3 4 5; do
    for i in $(seq -w 1 19); do cp "photos/s$seed-00.bmp" "photos/s$seed-$i.bmp"; done
done
# The same photos with the sizes taking turns, as in a collection of several cameras: m000 is of
# the first size, m001 of the second, ...
for i in $(seq 0 99); do
    cp "photos/s$((i % 5 + 1))-$(printf %02d $((i / 5))).bmp" "mixed/m$(printf %03d "$i").bmp"
done

# How many resizes ran: the summary line of one run with the knob.
summary=$("$batch" --logo-width 20% -s logo.png -o out photos | tail -n 1)
resizes=$(echo "$summary" | sed -n 's/.*; the logo resized for \([0-9no]*\) sizes*.*/\1/p')
[ -n "$resizes" ] || fail "the summary line gives no count of resizes: $summary"
echo "resize_series: $summary" >&2

# The resize alone of the 401 x 301 logo to each size laid, on one thread.
alone=$("$work/resize-alone" "$work/build/src/tavlok-batch-decode.so" 21 \
    400x300 360x270 320x240 256x192 205x154 | tr '\n' ' ')
echo "resize_series: resize alone (ms): $alone" >&2

# The photos in the order a walk takes them: by size in runs of 20 (every thread reaches each
# new size at once and waits for its resize), then with the sizes taking turns.
for order in grouped mixed; do
    folder=photos
    [ "$order" = mixed ] && folder=mixed
    python3 "$here/compare.py" --rounds "$rounds" --warmup 1 --repetitions "$repetitions" \
        --baseline "pixel for pixel" --prepare "rm -rf out; mkdir out; sync" \
        --label "100 photos of 5 sizes ($order), $jobs threads" --json "$work/$order.json" \
        --meta "resizes=$resizes" --meta "bytes=$(cat photos/* | wc -c)" --meta "alone=$alone" \
        -c "pixel for pixel" "$batch -s logo.png -o out $folder" \
        -c "--logo-width 20%" "$batch --logo-width 20% -s logo.png -o out $folder" >&2
done

text=$("$python" "$here/summarise_resize.py" "$work/grouped.json" "$work/mixed.json")
echo "$text"
if [ "$quick" -eq 0 ]; then
    "$python" "$here/insert_section.py" "$repo/docs/benchmarks.md" \
        "<!-- resize series: bench/resize_series.sh -->" "<!-- end of the resize series -->" \
        "$text"
    echo "resize_series: wrote its section of docs/benchmarks.md" >&2
fi
