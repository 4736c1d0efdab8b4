#!/usr/bin/env bash
# The batch series: tavlok-batch on a folder of photos beside the batch guide's recipes around
# tavlok and cp of the same photos, every figure a ratio measured in one run; and on a filesystem
# that shares extents (reflink), tavlok-batch beside cp that copies every byte. Writes its own
# section of docs/benchmarks.md and its chart, docs/images/batch-benchmarks.png.
#
#   bench/batch_series.sh            the start-up sets, the thumbnails, the 1 MB, 36 MB and 1 GB
#                                    sets and the reflink sets (about 10 minutes); writes its
#                                    section of docs/benchmarks.md
#   bench/batch_series.sh --quick    the 1 MB and 36 MB sets, fewer rounds, no reflink; prints only
#   bench/batch_series.sh --tree     the tree set alone (a minute or two): 300 photos of 1 MB in 10
#                                    folders, tavlok-batch given the folder beside cp -r; writes
#                                    its own section of docs/benchmarks.md (summarise_tree.py)
#   bench/batch_series.sh --from-results DIR
#                                    writes its section and chart again from the raw measurements
#                                    that BENCH_RESULTS_DIR kept of an earlier run (its batch/
#                                    subfolder), measuring nothing
#
# run_benchmarks.sh runs it after its own series. In a temporary folder (under TMPDIR, default
# /tmp; the 1 GB set takes about 8 GB there, the reflink image up to 12 GB more) it builds tavlok,
# tavlok-check, tavlok-batch, tavlok_sample and tavlok_named_copy, and makes one set at a time:
# 300 photos of 1 MB, 40 of 36 MB or 4 of 1 GB (copies of one tavlok_sample photo, odd widths, so
# that every row ends in filler bytes) in photos/, and logo.bmp, a 401 x 301 tavlok_sample logo.
# bench/compare.py times the candidates in paired rounds against cp of the photos into marked/,
# in a new random order every round, with marked/ emptied (and a sync) before each run, and the
# A/A control "cp again" beside them. The candidates, each writing marked/NAME for every photo:
#   cp              cp photos/*.bmp marked/ (in the start-up and thumbnail sets the names are
#                   given one by one, without a shell)
#   cp, parallel    the same copies by one cp per processor (xargs -P), the floor on all threads
#   tavlok-batch    tavlok-batch -s logo.bmp -o marked -0 LIST (one thread per processor), and
#                   with -j 1
#   xargs recipe, parallel recipe
#                   the batch guide's recipes of those names, as printed there (their exit status
#                   means nothing and is ignored), with tavlok and tavlok-check of this build on
#                   the PATH
# The tree set's candidates write marked/FOLDER/NAME for every photos/FOLDER/NAME:
#   cp -r           cp -r photos/. marked/ (the baseline)
#   cp -r, parallel the folders made first (mkdir -p), then the same copies by one cp --parents
#                   per processor (xargs -P), each given its share of the photos: the floor on all
#                   threads
#   tavlok-batch    tavlok-batch -s logo.bmp -o marked photos, and with -j 1
# and then, on a tree of 100,000 small photos in 100 folders, tavlok-batch's plan alone (two
# inputs with one result at the end stop it there) beside find's walk of the same tree.
# The start-up sets are batches of 1, 10 and 100 photos of 1 MB, as scripts that call tavlok-batch
# for a few photos at a time make them (cp, and tavlok-batch on 1 thread and on all; in the set of
# one photo also "tavlok-batch, no work", its --version: what starting the process costs); the
# thumbnails are 3,000 photos of 64 KB (cp, cp in parallel, tavlok-batch on 1 thread and on all,
# and "cp, named when whole": bench/named_copy.cpp, cp's in-kernel copy into a file without a
# name that is named only once whole, as tavlok-batch names its results, the floor of a batch
# with that promise).
# System calls: strace -c -f counts every call of tavlok-batch -j 1 and of cp on 1 and on 1,000
# thumbnails; the difference over 999 is what one more photo costs (syscalls.txt; needs strace,
# and is left out without it).
# The reflink sets (36 MB and 1 GB) lie on an XFS filesystem in an image file mounted through a
# loop device (this needs root, a loop device and xfsprogs; the section says so when it cannot);
# there tavlok-batch runs beside cp --reflink=never (the baseline), which copies every byte, and
# cp --reflink=always, which shares every extent and copies none.
# Rounds: BATCH_ROUNDS_1MB, BATCH_ROUNDS_36MB, BATCH_ROUNDS_1GB, BATCH_ROUNDS_START (the set of
# one photo; the others a half and a quarter of it) and BATCH_ROUNDS_THUMBS from the environment,
# or 11, 7, 3, 101 and 21. BENCH_RESULTS_DIR, when set, names an existing folder whose subfolder
# batch/ receives compare.py's JSON, the system call counts and the machine table. Every set is
# run BENCH_REPETITIONS (default 3) whole times, each of its own warm-up and shuffled rounds
# (compare.py --repetitions); its figures are the median over the repetitions and their range.
#
# Needs cmake, g++, time, parallel, python3 with python3-matplotlib, and for the reflink sets
# xfsprogs (Debian packages).
set -euo pipefail

quick=0
tree=0
from_results=""
case "${1:-}" in
    --quick) quick=1 ;;
    --tree) tree=1 ;;
    --from-results)
        [ -n "${2:-}" ] || { echo "usage: $0 --from-results DIR" >&2; exit 2; }
        from_results=$2 ;;
    "") ;;
    *) echo "usage: $0 [--quick | --tree | --from-results DIR]" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
repetitions=${BENCH_REPETITIONS:-3}

fail() { echo "batch_series: $*" >&2; exit 1; }
command -v cmake >/dev/null 2>&1 || fail "cmake not found"
command -v parallel >/dev/null 2>&1 || fail "GNU parallel not found"
[ -x /usr/bin/time ] || fail "/usr/bin/time not found (Debian package time)"
# matplotlib draws the chart, which --quick and --tree do not.
modules=json
if [ "$quick" -eq 0 ] && [ "$tree" -eq 0 ]; then modules=matplotlib; fi
python=""
for candidate in python3 /usr/bin/python3; do
    if "$candidate" -c "import $modules" >/dev/null 2>&1; then
        python=$candidate
        break
    fi
done
[ -n "$python" ] || fail "no python3 with $modules found"

# Builds the programs, measures every set and writes the raw measurements into $results.
measure() {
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
        --target tavlok tavlok-check tavlok-batch tavlok_sample tavlok_named_copy >/dev/null
    # The recipes find the programs on the PATH, as a user's shell would.
    for program in tavlok tavlok-check tavlok-batch; do
        ln -s "$work/build/src/$program" "$bin/$program"
    done
    ln -s "$work/build/tavlok_named_copy" "$bin/tavlok_named_copy"
    export PATH="$bin:$PATH"
    sample=$work/build/tavlok_sample
    compare=$here/compare.py
    threads=$(nproc)

    # The batch guide's recipe NAME as a script, with `true` after it: the recipes' exit status means
    # nothing (grep's status of the last photo, or how many photos had no fault line), and compare.py
    # stops at a command that does not exit with 0.
    recipe_script() {
        awk -v marker="<!-- batch recipe: $1 -->" '
            $0 == marker { found = 1; next }
            found == 1 && /^```/ { found = 2; next }
            found == 2 && /^```$/ { exit }
            found == 2 { print }
        ' "$repo/docs/batch.md" >"$2"
        [ -s "$2" ] || fail "docs/batch.md has no batch recipe \"$1\""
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
    # rounds, and which candidates: "full" (every one), "start-up" (cp and tavlok-batch; with one
    # photo also tavlok-batch --version) or "thumbnails" (cp, in parallel too, and tavlok-batch);
    # writes series-N.json.
    sets=0
    run_set() {
        local label=$1 count=$2 width=$3 height=$4 rounds=$5 warmup=$6 group=$7
        sets=$((sets + 1))
        local folder=$work/set
        echo "batch_series: $count photos of $label" >&2
        make_set "$folder" "$count" "$width" "$height"
        # One cp per processor, the photos shared out evenly.
        local per_cp=$(((count + threads - 1) / threads))
        # cp of the photos by name, without a shell, where a shell's start would weigh (start-up and
        # thumbnail sets); through sh's wildcard elsewhere, as the guide's readers type it.
        local candidates=(-c cp "sh -c 'cp photos/*.bmp marked/'")
        if [ "$group" != full ]; then
            candidates=(-c cp "cp $(cd "$folder" && ls photos/*.bmp | tr '\n' ' ')marked/")
        fi
        if [ "$group" != start-up ]; then
            candidates+=(-c "cp, parallel" "sh -c 'xargs -0 -P $threads -n $per_cp cp -t marked < list'")
        fi
        # cp's copy with tavlok-batch's promise, every file named only once whole: the floor of
        # such a batch, where the thumbnails' many small files make the naming weigh most.
        if [ "$group" = thumbnails ]; then
            candidates+=(-c "cp, named when whole" "tavlok_named_copy marked list")
        fi
        candidates+=(-c "tavlok-batch, 1 thread" "tavlok-batch -j 1 -s logo.bmp -o marked -0 list"
                     -c tavlok-batch "tavlok-batch -s logo.bmp -o marked -0 list")
        if [ "$group" = full ]; then
            candidates+=(-c "xargs recipe" "sh $work/xargs-recipe.sh"
                         -c "parallel recipe" "sh $work/parallel-recipe.sh")
        fi
        if [ "$group" = start-up ] && [ "$count" -eq 1 ]; then
            candidates+=(-c "tavlok-batch, no work" "tavlok-batch --version")
        fi
        (cd "$folder" && "$python" "$compare" --baseline cp --rounds "$rounds" --warmup "$warmup" \
            --repetitions "$repetitions" --seed "$sets" \
            --prepare 'rm -f marked/* marked/.tavlok-batch.*; sync' \
            --label "$count photos of $label" --meta "set=$label" --meta "photos=$count" \
            --meta "group=$group" \
            --meta "photo_bytes=$(stat -c %s photos/photo-1.bmp)" --meta "filesystem=page cache" \
            --json "$results/series-$sets.json" "${candidates[@]}" >&2)
        check_results "$folder" "$results/series-$sets.checks.txt"
        if [ "$group" = thumbnails ]; then count_system_calls "$folder"; fi
        rm -rf "$folder"
    }

    # System calls of tavlok-batch -j 1 and of cp on 1 and on 1,000 photos of the set in $1:
    # syscalls.txt, "candidate<TAB>photos<TAB>calls" lines, and per candidate and count the calls by
    # name (syscalls-NAME-N.txt, strace's table).
    count_system_calls() {
        local folder=$1 n name
        if ! command -v strace >/dev/null 2>&1; then
            echo "batch_series: strace not found; no system call counts" >&2
            return
        fi
        local i
        for ((i = 1; i <= 1000; i++)); do printf 'photos/photo-%d.bmp\0' "$i"; done >"$folder/list-1000"
        printf 'photos/photo-1.bmp\0' >"$folder/list-1"
        for n in 1 1000; do
            rm -f "$folder"/marked/*
            (cd "$folder" && strace -c -f -o "$results/syscalls-tavlok-batch-$n.txt" \
                tavlok-batch -j 1 -s logo.bmp -o marked -0 "list-$n" >/dev/null)
            rm -f "$folder"/marked/*
            (cd "$folder" && strace -c -f -o "$results/syscalls-cp-$n.txt" \
                xargs -0 cp -t marked <"list-$n")
            rm -f "$folder"/marked/*
            for name in tavlok-batch cp; do
                printf '%s\t%s\t%s\n' "$name" "$n" \
                    "$(awk '$NF == "total" {print $4}' "$results/syscalls-$name-$n.txt")"
            done
        done >"$results/syscalls.txt"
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
                --warmup 0 --repetitions "$repetitions" --seed "$sets" \
                --prepare 'rm -f marked/* marked/.tavlok-batch.*; sync' \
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

    {
        printf 'Processor\t%s\n' "$(lscpu | sed -n 's/^Model name: *//p' | head -n 1)"
        printf 'Cores\t%s logical\n' "$threads"
        printf 'Processors used\t%s of %s (%s)\n' "$threads" "$(nproc --all)" \
            "$(taskset -pc $$ 2>/dev/null | sed 's/.*: //' || echo unknown)"
        printf 'Repetitions of every set\t%s\n' "$repetitions"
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
        return 0
    fi
    start_rounds=${BATCH_ROUNDS_START:-101}
    if [ "$quick" -eq 1 ]; then start_rounds=${BATCH_ROUNDS_START:-11}; fi
    run_set "1 MB" 1 577 601 "$start_rounds" 2 start-up
    run_set "1 MB" 10 577 601 "$(((start_rounds + 1) / 2))" 2 start-up
    run_set "1 MB" 100 577 601 "$(((start_rounds + 3) / 4))" 1 start-up
    if [ "$quick" -eq 1 ]; then
        run_set "64 KB" 3000 147 147 "${BATCH_ROUNDS_THUMBS:-3}" 1 thumbnails
        run_set "1 MB" 300 577 601 "${BATCH_ROUNDS_1MB:-3}" 1 full
        run_set "36 MB" 40 3463 3467 "${BATCH_ROUNDS_36MB:-2}" 1 full
    else
        run_set "64 KB" 3000 147 147 "${BATCH_ROUNDS_THUMBS:-21}" 1 thumbnails
        run_set "1 MB" 300 577 601 "${BATCH_ROUNDS_1MB:-11}" 1 full
        run_set "36 MB" 40 3463 3467 "${BATCH_ROUNDS_36MB:-7}" 1 full
        # Just written, the photos are in the page cache already; a warm-up round would add minutes.
        run_set "1 GB" 4 18259 18255 "${BATCH_ROUNDS_1GB:-3}" 0 full
        run_reflink_sets
    fi
    {
        printf 'Load average at the end\t%s\n' "$(cut -d ' ' -f 1-3 /proc/loadavg)"
        printf 'Ended\t%s\n' "$(date -u '+%Y-%m-%d %H:%M UTC')"
    } >>"$results/machine.txt"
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
        --repetitions "$repetitions" --seed 101 --prepare 'rm -rf marked; mkdir marked; sync' \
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
        --repetitions "$repetitions" --seed 102 \
        --prepare 'rm -rf planned' --label "the plan of 100,000 photos" \
        --meta "photos=100000" --json "$results/plan.json" \
        -c find "find big -name '*.bmp' > /dev/null" \
        -c "tavlok-batch's plan" \
        "sh -c 'tavlok-batch -s logo.bmp -o planned big a/x.bmp b/x.bmp 2>/dev/null; test \$? -eq 2'" \
        >&2)
    rm -rf "$folder"
}

if [ -n "$from_results" ]; then
    results=$from_results
    [ -r "$results/machine.txt" ] || fail "$results holds no measurements (machine.txt)"
else
    measure
fi

if [ "$tree" -eq 1 ]; then
    "$python" "$here/summarise_tree.py" "$results" "$repo/docs/benchmarks.md"
    if [ -n "${BENCH_RESULTS_DIR:-}" ] && [ -z "$from_results" ]; then
        mkdir -p "$BENCH_RESULTS_DIR/batch"
        cp -r "$results/." "$BENCH_RESULTS_DIR/batch"
    fi
    echo "batch_series: wrote its tree section of docs/benchmarks.md" >&2
    exit 0
fi

chart=()
if [ "$quick" -eq 0 ]; then chart=("$repo/docs/images/batch-benchmarks.png"); fi
section=$("$python" "$here/summarise_batch.py" "$results" "${chart[@]}")
echo "$section"
if [ -n "${BENCH_RESULTS_DIR:-}" ] && [ -z "$from_results" ]; then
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
