#!/usr/bin/env bash
# The batch series: tavlok-batch on a folder of photos beside the README's recipes around tavlok
# and cp of the same photos, every figure a ratio measured in one run; and on a filesystem that
# shares extents (reflink), tavlok-batch beside cp that copies every byte. Writes its own section
# of docs/benchmarks.md and its chart, docs/images/batch-benchmarks.png.
#
#   bench/batch_series.sh            the 1 MB, 36 MB and 1 GB sets and the reflink sets (about 15
#                                    minutes); writes its section of docs/benchmarks.md
#   bench/batch_series.sh --quick    the 1 MB and 36 MB sets, fewer rounds, no reflink; prints only
#   bench/batch_series.sh --tree     the tree set alone (a minute or two): 300 photos of 1 MB in 10
#                                    folders, tavlok-batch given the folder beside cp -r; writes
#                                    its own section of docs/benchmarks.md (summarise_tree.py)
#
# run_benchmarks.sh runs it after its own series. In a temporary folder (under TMPDIR, default
# /tmp; the 1 GB set takes about 8 GB there, the reflink image up to 12 GB more) it builds tavlok,
# tavlok-check, tavlok-batch and tavlok_sample, and makes one set at a time: 300 photos of 1 MB,
# 40 of 36 MB or 4 of 1 GB (copies of one tavlok_sample photo, odd widths, so that every row ends
# in filler bytes) in photos/, and logo.bmp, a 401 x 301 tavlok_sample logo. bench/compare.py
# times the candidates in paired rounds against cp of the photos into marked/, in a new random
# order every round, with marked/ emptied (and a sync) before each run, and the A/A control
# "cp again" beside them. The candidates, each writing marked/NAME for every photo:
#   cp              cp photos/*.bmp marked/
#   cp, parallel    the same copies by one cp per processor (xargs -P), the floor on all threads
#   tavlok-batch    tavlok-batch -s logo.bmp -o marked -0 LIST (one thread per processor), and
#                   with -j 1
#   xargs recipe, parallel recipe
#                   the README's recipes of those names, as printed there (their exit status means
#                   nothing and is ignored), with tavlok and tavlok-check of this build on the PATH
# The tree set's candidates write marked/FOLDER/NAME for every photos/FOLDER/NAME:
#   cp -r           cp -r photos/. marked/ (the baseline)
#   cp -r, parallel the folders made first (mkdir -p), then the same copies by one cp --parents
#                   per processor (xargs -P), each given its share of the photos: the floor on all
#                   threads
#   tavlok-batch    tavlok-batch -s logo.bmp -o marked photos, and with -j 1
# and then, on a tree of 100,000 small photos in 100 folders, tavlok-batch's plan alone (two
# inputs with one result at the end stop it there) beside find's walk of the same tree.
# The reflink sets (36 MB and 1 GB) lie on an XFS filesystem in an image file mounted through a
# loop device (this needs root, a loop device and xfsprogs; the section says so when it cannot);
# there tavlok-batch runs beside cp --reflink=never (the baseline), which copies every byte, and
# cp --reflink=always, which shares every extent and copies none.
# Rounds: BATCH_ROUNDS_1MB, BATCH_ROUNDS_36MB, BATCH_ROUNDS_1GB from the environment, or 11, 7
# and 3. BENCH_RESULTS_DIR, when set, names an existing folder whose subfolder batch/ receives
# compare.py's JSON and the machine table.
#
# Needs cmake, g++, time, parallel, python3 with python3-matplotlib, and for the reflink sets
# xfsprogs (Debian packages).
set -euo pipefail

quick=0
tree=0
case "${1:-}" in
    --quick) quick=1 ;;
    --tree) tree=1 ;;
    "") ;;
    *) echo "usage: $0 [--quick | --tree]" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)

fail() { echo "batch_series: $*" >&2; exit 1; }
command -v cmake >/dev/null 2>&1 || fail "cmake not found"
command -v parallel >/dev/null 2>&1 || fail "GNU parallel not found"
[ -x /usr/bin/time ] || fail "/usr/bin/time not found (Debian package time)"
python=""
for candidate in python3 /usr/bin/python3; do
    if "$candidate" -c 'import matplotlib' >/dev/null 2>&1; then
        python=$candidate
        break
    fi
done
[ -n "$python" ] || fail "no python3 with matplotlib found"

work=$(mktemp -d "${TMPDIR:-/tmp}/tavlok-batch-bench-XXXXXX")
xfs_mount=""
cleanup() {
    if [ -n "$xfs_mount" ]; then umount "$xfs_mount" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
results=$work/results
bin=$work/bin
mkdir -p "$results" "$bin"

echo "batch_series: building" >&2
cmake -S "$repo" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DTAVLOK_BUILD_TESTS=OFF >/dev/null
cmake --build "$work/build" -j "${BENCH_BUILD_JOBS:-6}" \
    --target tavlok tavlok-check tavlok-batch tavlok_sample >/dev/null
# The recipes find the programs on the PATH, as a user's shell would.
for program in tavlok tavlok-check tavlok-batch; do
    ln -s "$work/build/src/$program" "$bin/$program"
done
export PATH="$bin:$PATH"
sample=$work/build/tavlok_sample
compare=$here/compare.py
threads=$(nproc)

# The README's recipe NAME as a script, with `true` after it: the recipes' exit status means
# nothing (grep's status of the last photo, or how many photos had no fault line), and compare.py
# stops at a command that does not exit with 0.
recipe_script() {
    awk -v marker="<!-- batch recipe: $1 -->" '
        $0 == marker { found = 1; next }
        found == 1 && /^```/ { found = 2; next }
        found == 2 && /^```$/ { exit }
        found == 2 { print }
    ' "$repo/README.md" >"$2"
    [ -s "$2" ] || fail "README.md has no batch recipe \"$1\""
    echo true >>"$2"
}
recipe_script xargs "$work/xargs-recipe.sh"
recipe_script parallel "$work/parallel-recipe.sh"
# A home of the run's own, for what parallel keeps there; its notice about citing it is taken as
# read.
export HOME=$work/home
mkdir -p "$HOME/.parallel"
touch "$HOME/.parallel/will-cite"

# Makes the set in the folder $1: COUNT copies of one WIDTH x HEIGHT photo, the logo, and the
# list of the photos' names.
make_set() {
    local folder=$1 count=$2 width=$3 height=$4 i
    mkdir -p "$folder/photos" "$folder/marked"
    "$sample" photo "$width" "$height" "$folder/photo.bmp"
    "$sample" logo 401 301 "$folder/logo.bmp"
    for ((i = 1; i <= count; i++)); do
        cp "$folder/photo.bmp" "$folder/photos/photo-$i.bmp"
    done
    rm "$folder/photo.bmp"
    (cd "$folder" && find photos -name '*.bmp' -print0 >list)
}

# One set on the page cache's filesystem: label, count, width, height, counted rounds, warm-up
# rounds; writes series-N.json.
sets=0
run_set() {
    local label=$1 count=$2 width=$3 height=$4 rounds=$5 warmup=$6
    sets=$((sets + 1))
    local folder=$work/set
    echo "batch_series: $count photos of $label" >&2
    make_set "$folder" "$count" "$width" "$height"
    # One cp per processor, the photos shared out evenly.
    local per_cp=$(((count + threads - 1) / threads))
    (cd "$folder" && "$python" "$compare" --baseline cp --rounds "$rounds" --warmup "$warmup" \
        --seed "$sets" --prepare 'rm -f marked/* marked/.tavlok-batch.*; sync' \
        --label "$count photos of $label" --meta "set=$label" --meta "photos=$count" \
        --meta "photo_bytes=$(stat -c %s photos/photo-1.bmp)" --meta "filesystem=page cache" \
        --json "$results/series-$sets.json" \
        -c cp "sh -c 'cp photos/*.bmp marked/'" \
        -c "cp, parallel" "sh -c 'xargs -0 -P $threads -n $per_cp cp -t marked < list'" \
        -c "tavlok-batch, 1 thread" "tavlok-batch -j 1 -s logo.bmp -o marked -0 list" \
        -c tavlok-batch "tavlok-batch -s logo.bmp -o marked -0 list" \
        -c "xargs recipe" "sh $work/xargs-recipe.sh" \
        -c "parallel recipe" "sh $work/parallel-recipe.sh" >&2)
    check_results "$folder" "$results/series-$sets.checks.txt"
    rm -rf "$folder"
}

# Whether tavlok-batch's results are the files single tavlok runs write (two photos of the set).
check_results() {
    local folder=$1 name same=yes
    rm -f "$folder"/marked/*
    (cd "$folder" && tavlok-batch -s logo.bmp -o marked -0 list >/dev/null)
    for name in photo-1.bmp "photo-$(ls "$folder/photos" | wc -l).bmp"; do
        (cd "$folder" && tavlok -fi1c "photos/$name" -fi2c logo.bmp -foc single.bmp -typl 0 \
            >/dev/null)
        cmp -s "$folder/single.bmp" "$folder/marked/$name" || same=no
    done
    if [ "$same" = yes ]; then
        echo "tavlok-batch's results are the files that single tavlok runs write."
    else
        echo "tavlok-batch's results differ from the files that single tavlok runs write."
    fi >"$2"
    rm -f "$folder"/marked/* "$folder/single.bmp"
}

# The reflink sets: mounts a fresh XFS image and runs the 36 MB and 1 GB sets there; or says why
# not in reflink.txt.
run_reflink_sets() {
    local image=$work/xfs.img
    xfs_mount=$work/xfs
    mkdir -p "$xfs_mount"
    local reason=""
    if ! command -v mkfs.xfs >/dev/null 2>&1; then
        reason="mkfs.xfs is not installed (Debian package xfsprogs)"
    elif ! truncate -s 12G "$image" || ! mkfs.xfs -q -m reflink=1 "$image" 2>"$work/mkfs.err"; then
        reason="no XFS image could be made: $(cat "$work/mkfs.err" 2>/dev/null)"
    elif ! mount -o loop "$image" "$xfs_mount" 2>"$work/mount.err"; then
        reason="the XFS image could not be mounted through a loop device: $(cat "$work/mount.err")"
    fi
    if [ -n "$reason" ]; then
        xfs_mount=""
        rm -f "$image"
        echo "batch_series: no reflink sets: $reason" >&2
        echo "$reason" >"$results/reflink.txt"
        return
    fi
    local label count width height rounds
    for spec in "36 MB:40:3463:3467:${BATCH_ROUNDS_36MB:-7}" "1 GB:4:18259:18255:${BATCH_ROUNDS_1GB:-3}"; do
        IFS=: read -r label count width height rounds <<<"$spec"
        sets=$((sets + 1))
        local folder=$xfs_mount/set
        echo "batch_series: $count photos of $label on XFS" >&2
        make_set "$folder" "$count" "$width" "$height"
        (cd "$folder" && "$python" "$compare" --baseline "cp --reflink=never" --rounds "$rounds" \
            --warmup 0 --seed "$sets" --prepare 'rm -f marked/* marked/.tavlok-batch.*; sync' \
            --label "$count photos of $label on XFS" --meta "set=$label" \
            --meta "photos=$count" --meta "photo_bytes=$(stat -c %s photos/photo-1.bmp)" \
            --meta "filesystem=XFS (reflink)" --json "$results/series-$sets.json" \
            -c "cp --reflink=never" "sh -c 'cp --reflink=never photos/*.bmp marked/'" \
            -c "cp --reflink=always" "sh -c 'cp --reflink=always photos/*.bmp marked/'" \
            -c "tavlok-batch, 1 thread" "tavlok-batch -j 1 -s logo.bmp -o marked -0 list" \
            -c tavlok-batch "tavlok-batch -s logo.bmp -o marked -0 list" >&2)
        check_results "$folder" "$results/series-$sets.checks.txt"
        rm -rf "$folder"
    done
    umount "$xfs_mount"
    xfs_mount=""
    rm -f "$image"
}

# The tree set: 300 photos of 1 MB in 10 folders of 30, given to tavlok-batch as the folder;
# writes tree.json and tree.checks.txt.
run_tree_set() {
    local rounds=$1 folder=$work/tree i j
    echo "batch_series: a tree of 300 photos of 1 MB in 10 folders" >&2
    mkdir -p "$folder/photos"
    "$sample" photo 577 601 "$folder/photo.bmp"
    "$sample" logo 401 301 "$folder/logo.bmp"
    for ((i = 1; i <= 10; i++)); do
        mkdir -p "$folder/photos/folder-$i"
        for ((j = 1; j <= 30; j++)); do
            cp "$folder/photo.bmp" "$folder/photos/folder-$i/photo-$j.bmp"
        done
    done
    rm "$folder/photo.bmp"
    (cd "$folder/photos" && find . -name '*.bmp' -print0 >../list)
    local per_cp=$(((300 + threads - 1) / threads))
    (cd "$folder" && "$python" "$compare" --baseline "cp -r" --rounds "$rounds" --warmup 1 \
        --seed 101 --prepare 'rm -rf marked; mkdir marked; sync' \
        --label "a tree of 300 photos of 1 MB in 10 folders" --meta "set=1 MB, tree" \
        --meta "photos=300" --meta "photo_bytes=$(stat -c %s photos/folder-1/photo-1.bmp)" \
        --meta "filesystem=page cache" --json "$results/tree.json" \
        -c "cp -r" "sh -c 'cp -r photos/. marked/'" \
        -c "cp -r, parallel" \
        "sh -c 'cd photos && find . -type d -print0 | (cd ../marked && xargs -0 mkdir -p) &&
            xargs -0 -P $threads -n $per_cp cp --parents -t ../marked < ../list'" \
        -c "tavlok-batch, 1 thread" "tavlok-batch -j 1 -s logo.bmp -o marked photos" \
        -c tavlok-batch "tavlok-batch -s logo.bmp -o marked photos" >&2)
    rm -rf "$folder/marked"
    (cd "$folder" && tavlok-batch -s logo.bmp -o marked photos >/dev/null &&
        tavlok -fi1c photos/folder-10/photo-30.bmp -fi2c logo.bmp -foc single.bmp -typl 0 \
            >/dev/null)
    local same="differ from"
    if cmp -s "$folder/single.bmp" "$folder/marked/folder-10/photo-30.bmp"; then same="are"; fi
    echo "$same" >"$results/tree.checks.txt"
    # The plan alone of a tree of 100,000 photos (hard links of a few small ones), beside find's
    # walk of it: two inputs with one result at the end make tavlok-batch stop after the plan.
    echo "batch_series: the plan of a tree of 100,000 photos" >&2
    rm -rf "$folder/marked" "$folder/photos"
    "$sample" photo 21 20 "$folder/small.bmp"
    "$python" - "$folder" <<'EOF'
import os
import shutil
import sys

folder = sys.argv[1]
for n in range(4):
    shutil.copy(os.path.join(folder, "small.bmp"), os.path.join(folder, "small-%d.bmp" % n))
for i in range(100000):
    sub = os.path.join(folder, "big", "folder-%03d" % (i % 100))
    if i < 100:
        os.makedirs(sub)
    os.link(os.path.join(folder, "small-%d.bmp" % (i % 4)), os.path.join(sub, "IMG_%06d.bmp" % i))
for side in ("a", "b"):
    os.makedirs(os.path.join(folder, side))
    shutil.copy(os.path.join(folder, "small.bmp"), os.path.join(folder, side, "x.bmp"))
EOF
    (cd "$folder" && "$python" "$compare" --baseline find --rounds "$rounds" --warmup 1 \
        --seed 102 --prepare 'rm -rf planned' --label "the plan of 100,000 photos" \
        --meta "photos=100000" --json "$results/plan.json" \
        -c find "find big -name '*.bmp' > /dev/null" \
        -c "tavlok-batch's plan" \
        "sh -c 'tavlok-batch -s logo.bmp -o planned big a/x.bmp b/x.bmp 2>/dev/null; test \$? -eq 2'" \
        >&2)
    rm -rf "$folder"
}

{
    printf 'Processor\t%s\n' "$(lscpu | sed -n 's/^Model name: *//p' | head -n 1)"
    printf 'Cores\t%s logical\n' "$threads"
    printf 'Memory\t%s\n' "$(awk '/^MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)"
    printf 'Kernel\t%s\n' "$(uname -sr)"
    printf 'File system of the sets\t%s\n' "$(df -T "$work" | awk 'NR == 2 {print $2}')"
    printf 'cp\t%s\n' "$(cp --version | head -n 1)"
    printf 'GNU parallel\t%s\n' "$(parallel --version | head -n 1)"
    printf 'Load average at the start\t%s\n' "$(cut -d ' ' -f 1-3 /proc/loadavg)"
    printf 'Started\t%s\n' "$(date -u '+%Y-%m-%d %H:%M UTC')"
} >"$results/machine.txt"

if [ "$tree" -eq 1 ]; then
    run_tree_set "${BATCH_ROUNDS_TREE:-9}"
    {
        printf 'Load average at the end\t%s\n' "$(cut -d ' ' -f 1-3 /proc/loadavg)"
        printf 'Ended\t%s\n' "$(date -u '+%Y-%m-%d %H:%M UTC')"
    } >>"$results/machine.txt"
    "$python" "$here/summarise_tree.py" "$results" "$repo/docs/benchmarks.md"
    if [ -n "${BENCH_RESULTS_DIR:-}" ]; then
        mkdir -p "$BENCH_RESULTS_DIR/batch"
        cp -r "$results/." "$BENCH_RESULTS_DIR/batch"
    fi
    echo "batch_series: wrote its tree section of docs/benchmarks.md" >&2
    exit 0
fi
if [ "$quick" -eq 1 ]; then
    run_set "1 MB" 300 577 601 "${BATCH_ROUNDS_1MB:-3}" 1
    run_set "36 MB" 40 3463 3467 "${BATCH_ROUNDS_36MB:-2}" 1
else
    run_set "1 MB" 300 577 601 "${BATCH_ROUNDS_1MB:-11}" 1
    run_set "36 MB" 40 3463 3467 "${BATCH_ROUNDS_36MB:-7}" 1
    # Just written, the photos are in the page cache already; a warm-up round would add minutes.
    run_set "1 GB" 4 18259 18255 "${BATCH_ROUNDS_1GB:-3}" 0
    run_reflink_sets
fi
{
    printf 'Load average at the end\t%s\n' "$(cut -d ' ' -f 1-3 /proc/loadavg)"
    printf 'Ended\t%s\n' "$(date -u '+%Y-%m-%d %H:%M UTC')"
} >>"$results/machine.txt"

chart=()
if [ "$quick" -eq 0 ]; then chart=("$repo/docs/images/batch-benchmarks.png"); fi
section=$("$python" "$here/summarise_batch.py" "$results" "${chart[@]}")
echo "$section"
if [ -n "${BENCH_RESULTS_DIR:-}" ]; then
    mkdir -p "$BENCH_RESULTS_DIR/batch"
    cp -r "$results/." "$BENCH_RESULTS_DIR/batch"
fi
if [ "$quick" -eq 0 ]; then
    # The section replaces the one between its markers in docs/benchmarks.md, or is added at the
    # end; the rest of the file is run_benchmarks.sh's.
    "$python" "$here/insert_section.py" "$repo/docs/benchmarks.md" \
        "<!-- batch series: bench/batch_series.sh -->" "<!-- end of the batch series -->" \
        "$section"
    echo "batch_series: wrote its section of docs/benchmarks.md and docs/images/batch-benchmarks.png" >&2
fi
