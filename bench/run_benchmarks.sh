#!/usr/bin/env bash
# Whole runs of tavlok beside cp, the image suites and numpy, and the blend kernels beside memcpy;
# every figure a ratio measured in one run. Writes docs/benchmarks.md and its chart.
#
#   bench/run_benchmarks.sh            the 1 MB, 36 MB, 100 MB and 1 GB series (about 15 minutes);
#                                      writes docs/benchmarks.md and docs/images/benchmarks.png
#   bench/run_benchmarks.sh --quick    the 1 MB and 36 MB series, fewer rounds; prints only
#   bench/run_benchmarks.sh --build-only   builds the benchmarks (TAVLOK_BUILD_BENCH=ON) in a
#                                          temporary folder, warnings as errors, and stops
#   bench/run_benchmarks.sh --no-batch     the whole run without the batch series at its end
#                                          (bench/batch_series.sh then writes its section alone)
#   bench/run_benchmarks.sh --from-results DIR
#                                          writes docs/benchmarks.md and its chart again from the
#                                          raw measurements that BENCH_RESULTS_DIR=DIR kept of an
#                                          earlier run, measuring nothing
#
# In a temporary folder (under TMPDIR, default /tmp; the 1 GB series takes about 4 GB there) it
# builds tavlok, tavlok_sample, the whole-file floor (bench/io_floor.cpp: tavlok's two reads and
# its write with its own image buffers, no blend) and the kernel benchmark. Each series is one
# size of main picture (tavlok_sample photo, odd widths, so that every row ends in filler bytes)
# with one kind of secondary: "equal", a second photo of the same size, nowhere black, or "logo",
# a 401 x 301 tavlok_sample logo, black but for a ring and a bar. bench/compare.py times the
# candidates of a series in paired rounds against cp of the main picture, in a new random order
# every round, with every output removed (and a sync) before each run and the A/A control
# "cp again" beside them; see its description of what it reports. The candidates:
#   cp and cat > of the main picture, tavlok, the whole-file floor, ImageMagick's and
#   GraphicsMagick's screen composite, vips's composite2 in screen mode, the numpy table lookup
#   (bench/numpy_overlay.py), and in the 1 MB series tavlok without arguments (its help screen:
#   what starting the process costs).
# The 1 GB pair with the logo is timed once more as a pair of series, back to back and with a
# pause of PAUSE_SECONDS (default 5) before every run, with tavlok-batch -j 1 of the one photo
# beside tavlok: on a virtual machine that hands freed memory back to its host, a program's
# fresh memory (tavlok's two whole-file buffers) costs far more after a pause, and the pair shows
# both cases. ROUNDS_PAUSE (default 5) rounds each.
# The image suites run with their default number of threads and with resource limits raised (a
# policy file in the temporary folder, which vips's ImageMagick loader reads as well) so that
# they hold the pictures in memory. Rounds per series: ROUNDS_1MB, ROUNDS_36MB, ROUNDS_100MB,
# ROUNDS_1GB from the environment, or 30, 11, 7 and 3. Every series is run BENCH_REPETITIONS
# (default 3) whole times, each of its own warm-up and shuffled rounds (compare.py --repetitions),
# and its figures are the median over those repetitions and their range; compare.py prints the
# processors it may use, the filesystem and the load average with each series.
#
# Another series (of batch runs, say) is one more call of compare.py as run_series makes it:
# series=$((series + 1)), --json "$results/series-$series.json", --meta size=... --meta kind=...
# (and --meta main_bytes=... --meta second_bytes=... for a pair of pictures), cp of the main
# picture or another named baseline; summarise_benchmarks.py gives every series-N.json its table.
#
# Then bench/batch_series.sh runs the batch series and adds its own section (see there).
#
# BENCH_RESULTS_DIR, when set, names an existing folder that receives the raw measurements
# (compare.py's JSON per series, the kernels' JSON, the machine table).
#
# Needs cmake, g++, libbenchmark-dev, time, imagemagick, graphicsmagick, libvips-tools and
# python3 with python3-numpy and python3-matplotlib (Debian packages).
set -euo pipefail

quick=0
build_only=0
batch=1
from_results=""
case "${1:-}" in
    --quick) quick=1 ;;
    --build-only) build_only=1 ;;
    --no-batch) batch=0 ;;
    --from-results)
        [ -n "${2:-}" ] || { echo "usage: $0 --from-results DIR" >&2; exit 2; }
        from_results=$2
        batch=0 ;;
    "") ;;
    *) echo "usage: $0 [--quick | --build-only | --no-batch | --from-results DIR]" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
repetitions=${BENCH_REPETITIONS:-3}

fail() { echo "run_benchmarks: $*" >&2; exit 1; }
. "$here/series_common.sh"

# Builds tavlok, tavlok_sample and the benchmarks into the folder $1.
build_all() {
    cmake -S "$repo" -B "$1" -DCMAKE_BUILD_TYPE=Release -DTAVLOK_BUILD_BENCH=ON \
        -DTAVLOK_BUILD_TESTS=OFF >/dev/null
    cmake --build "$1" -j "${BENCH_BUILD_JOBS:-6}" \
        --target tavlok tavlok-batch tavlok_sample tavlok_io_floor tavlok_bench_kernels >/dev/null
}

if [ "$build_only" -eq 1 ]; then
    command -v cmake >/dev/null 2>&1 || fail "cmake not found"
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/tavlok-bench-build-XXXXXX")
    trap 'rm -rf "$scratch"' EXIT
    build_all "$scratch"
    echo "run_benchmarks: the benchmarks build"
    exit 0
fi

for tool in cmake gm vips; do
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
# matplotlib draws the chart, which --quick does not.
modules=numpy
if [ "$quick" -eq 0 ]; then modules="numpy, matplotlib"; fi
python=""
for candidate in python3 /usr/bin/python3; do
    if "$candidate" -c "import $modules" >/dev/null 2>&1; then
        python=$candidate
        break
    fi
done
[ -n "$python" ] || fail "no python3 with $modules found"

# Builds the programs, measures every series and writes the raw measurements into $results.
measure() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/tavlok-bench-XXXXXX")
    trap 'rm -rf "$work"' EXIT
    build=$work/build
    results=$work/results
    mkdir -p "$results" "$work/images" "$work/out" "$work/magick"
    # ImageMagick, and vips through its ImageMagick loader, read the policy below; numpy runs with
    # its default BLAS settings.
    export MAGICK_CONFIGURE_PATH=$work/magick
    unset OPENBLAS_CORETYPE OPENBLAS_L2_SIZE

    echo "run_benchmarks: building" >&2
    build_all "$build"
    tavlok=$build/src/tavlok
    tavlok_batch=$build/src/tavlok-batch
    sample=$build/tavlok_sample
    floor=$build/bench/tavlok_io_floor
    compare=$here/compare.py

    raise_magick_limits "$work/magick"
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
        printf 'Processors used\t%s of %s (%s)\n' "$(nproc)" "$(nproc --all)" \
            "$(taskset -pc $$ 2>/dev/null | sed 's/.*: //' || echo unknown)"
        printf 'Repetitions of every series\t%s\n' "$repetitions"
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
        printf 'vips\t%s\n' "$(vips --version)"
        printf 'Other work\t%s\n' \
            "the machine is shared: other jobs (compiles and tests) run beside the benchmarks"
        printf 'Load average at the start\t%s\n' "$(cut -d ' ' -f 1-3 /proc/loadavg)"
    } >"$results/machine.txt"

    echo "run_benchmarks: kernels" >&2
    # One process per repetition: kernels.json, then kernels-2.json and on.
    local k kernels_json
    for ((k = 1; k <= repetitions; k++)); do
        kernels_json=$results/kernels.json
        if [ "$k" -gt 1 ]; then kernels_json=$results/kernels-$k.json; fi
        "$build/bench/tavlok_bench_kernels" --benchmark_repetitions=9 \
            --benchmark_enable_random_interleaving=true \
            --benchmark_out="$kernels_json" --benchmark_out_format=json >/dev/null
    done

    # One series: its size label ("1 MB"), the main picture's width and height, the kind of
    # secondary (equal or logo), the counted rounds and the warm-up rounds, then options: "start" adds
    # tavlok without arguments, "no-vips" leaves vips out. Writes series-N.json (compare.py's result)
    # and series-N.checks.txt.
    series=0
    run_series() {
        local size=$1 width=$2 height=$3 kind=$4 rounds=$5 warmup=$6
        shift 6
        series=$((series + 1))
        local main=$work/images/main.bmp second=$work/images/second.bmp out=$work/out
        local base=$results/series-$series
        echo "run_benchmarks: $size, $kind secondary, ${width} x ${height}" >&2
        "$sample" photo "$width" "$height" "$main"
        if [ "$kind" = equal ]; then
            "$sample" photo "$width" "$height" "$second"
        else
            "$sample" logo 401 301 "$second"
        fi
        local candidates=(
            -c cp "cp $main $out/cp.bmp"
            -c "cat >" "cat $main > $out/cat.bmp"
            -c tavlok "$tavlok -fi1c $main -fi2c $second -foc $out/tavlok.bmp -typl 0"
            -c "whole-file floor" "$floor $main $second $out/floor.bmp"
            -c ImageMagick "${magick[*]} $main $second -compose screen -composite $out/magick.bmp"
            -c GraphicsMagick "gm composite -compose screen $second $main $out/gm.bmp"
            -c numpy "$python $here/numpy_overlay.py $work/table.npy $main $second $out/numpy.bmp"
        )
        case " $* " in *" no-vips "*) ;; *)
            candidates+=(-c vips "vips composite2 $main $second $out/vips.bmp screen") ;;
        esac
        case " $* " in *" start "*) candidates+=(-c "tavlok, no arguments" "$tavlok") ;; esac
        (cd "$work" && "$python" "$compare" --baseline cp --rounds "$rounds" --warmup "$warmup" \
            --repetitions "$repetitions" --seed "$series" \
            --prepare "rm -f $out/*; sync" --label "$size, $kind secondary" \
            --meta "size=$size" --meta "kind=$kind" --meta "main_bytes=$(stat -c %s "$main")" \
            --meta "second_bytes=$(stat -c %s "$second")" --json "$base.json" "${candidates[@]}" >&2)
        {
            rm -f "$out"/*
            "$floor" "$main" "$second" "$out/floor.bmp"
            if cmp -s "$out/floor.bmp" "$main"; then
                echo "The whole-file floor's output is the main file, byte for byte."
            else
                echo "The whole-file floor's output differs from the main file."
            fi
            "$tavlok" -fi1c "$main" -fi2c "$second" -foc "$out/tavlok.bmp" -typl 0 >/dev/null
            "$python" "$here/numpy_overlay.py" "$work/table.npy" "$main" "$second" "$out/numpy.bmp"
            if cmp -s "$out/numpy.bmp" "$out/tavlok.bmp"; then
                echo "The numpy lookup's output is tavlok's, byte for byte."
            else
                echo "The numpy lookup's output differs from tavlok's."
            fi
        } >"$base.checks.txt"
        rm -f "$out"/* "$main" "$second"
    }

    # size label, width and height of the main picture (odd widths: filler at every row's end),
    # counted rounds, warm-up rounds, options of run_series.
    run_size() {
        run_series "$1" "$2" "$3" equal "${@:4}"
        run_series "$1" "$2" "$3" logo "${@:4}"
    }
    # The 1 GB pair with the logo, back to back and after a pause before every run: two series,
    # "logo, back to back" and "logo, after a pause".
    run_pause_pair() {
        local main=$work/images/main.bmp second=$work/images/second.bmp out=$work/out
        local pause=${PAUSE_SECONDS:-5} rounds=${ROUNDS_PAUSE:-5} state kind seconds
        "$sample" photo 18259 18255 "$main"
        "$sample" logo 401 301 "$second"
        mkdir -p "$out/batch"
        for state in "back to back:0" "after a pause:$pause"; do
            kind=${state%%:*}
            seconds=${state##*:}
            series=$((series + 1))
            echo "run_benchmarks: 1 GB, logo, $kind" >&2
            (cd "$work" && "$python" "$compare" --baseline cp --rounds "$rounds" --warmup 0 \
                --repetitions "$repetitions" --seed "$series" \
                --prepare "rm -f $out/*.bmp $out/batch/*; sync" --pause "$seconds" \
                --label "1 GB, logo, $kind" --meta "size=1 GB" --meta "kind=logo, $kind" \
                --meta "pause_s=$seconds" --meta "main_bytes=$(stat -c %s "$main")" \
                --meta "second_bytes=$(stat -c %s "$second")" --json "$results/series-$series.json" \
                -c cp "cp $main $out/cp.bmp" \
                -c tavlok "$tavlok -fi1c $main -fi2c $second -foc $out/tavlok.bmp -typl 0" \
                -c "whole-file floor" "$floor $main $second $out/floor.bmp" \
                -c "tavlok-batch, 1 thread" "$tavlok_batch -j 1 -s $second -o $out/batch $main" >&2)
        done
        rm -rf "$out"/* "$main" "$second"
    }

    if [ "$quick" -eq 1 ]; then
        run_size "1 MB" 577 601 "${ROUNDS_1MB:-10}" 1 start
        run_size "36 MB" 3463 3467 "${ROUNDS_36MB:-3}" 1
    else
        run_size "1 MB" 577 601 "${ROUNDS_1MB:-30}" 2 start
        run_size "36 MB" 3463 3467 "${ROUNDS_36MB:-11}" 1
        run_size "100 MB" 5771 5777 "${ROUNDS_100MB:-7}" 1
        # Just written, the pictures are in the page cache already; a warm-up round would only add
        # minutes. vips reads and writes BMP through ImageMagick's library, whose BMP writer refuses
        # a picture this large ("width or height exceeds limit").
        run_size "1 GB" 18259 18255 "${ROUNDS_1GB:-3}" 0 no-vips
        run_pause_pair
    fi
    printf 'Load average at the end\t%s\n' "$(cut -d ' ' -f 1-3 /proc/loadavg)" >>"$results/machine.txt"
}

if [ -n "$from_results" ]; then
    results=$from_results
    [ -r "$results/machine.txt" ] || fail "$results holds no measurements (machine.txt)"
else
    measure
fi

chart=()
if [ "$quick" -eq 0 ]; then chart=("$repo/docs/images/benchmarks.png"); fi
summary=$("$python" "$here/summarise_benchmarks.py" "$results" "${chart[@]}")
echo "$summary"
# The raw measurements (compare.py's JSON per series and more), for a closer look.
if [ -n "${BENCH_RESULTS_DIR:-}" ] && [ -z "$from_results" ]; then
    cp -r "$results/." "$BENCH_RESULTS_DIR"
fi
if [ "$quick" -eq 0 ]; then
    magick_name=${magick[0]##*/}
    # The batch series' section stays until batch_series.sh writes it anew, and so do the
    # sections after it, which other scripts' runs gave.
    batch_section=$(sed -n '/^<!-- batch series: bench\/batch_series.sh -->$/,$p' \
        "$repo/docs/benchmarks.md" 2>/dev/null || true)
    cat >"$repo/docs/benchmarks.md" <<EOF
# Benchmarks

Written by \`bench/run_benchmarks.sh\` on $(date -u +%Y-%m-%d); rerun it to measure another
machine (\`--quick\` for a short try that writes nothing). Whole runs: two 24-bit files in, one
out, inputs in the page cache. Every figure below is a ratio measured in one run: in each round
every candidate of a series runs once, in a new random order, each after the outputs have been
removed and a sync, and each time is divided by the time of \`cp\` of the main picture in the
same round (\`bench/compare.py\` does this; it is the place to add a series). Every series is
run $repetitions whole times (BENCH_REPETITIONS), each repetition with its own warm-up and its own
shuffled rounds, since one series' figures move from one run to the next by more than its rounds'
quartiles show. The tables give per figure the median over the repetitions of the per-round
ratios' median and, in brackets, its range, the lowest and the highest repetition's figure (as in
"1.00 (0.87 - 1.02)"); beside it the quartiles of all rounds, and the ratio of the fastest runs,
again as a median and range over the repetitions. \`cp\` is timed twice in every round, once under
the name "cp again": that A/A control, with its own range, shows how far two runs of one command
differ here, which is the noise of every other figure of its series. A target is met only where
the whole range of its figure meets it. Peak memory comes from one more run of each candidate after
the last repetition: a single figure, as are the figures of the sections written by hand further
down (their own text says how they were measured).

The floor is \`cp\` and \`cat >\` of the main picture: both have the kernel copy the file
(copy_file_range), so that its bytes never enter their memory, and no program that reads both
pictures into memory can beat that. The "whole-file floor" (\`bench/io_floor.cpp\`) is tavlok's own
design floor: its two whole-file reads and its write with its own image buffers, and no blend.
tavlok against it shows what the blend and the rest of the tool add; it against \`cp\`, what
reading whole files into fresh memory costs.

![Time of tavlok, the image suites and numpy over the time of cp, per size and secondary](images/benchmarks.png)

The series: main pictures of 1 MB, 36 MB, 100 MB and 1 GB (\`tavlok_sample photo\`, odd widths so
that every row ends in filler bytes), each once with an equal secondary (a second photo of the
same size, nowhere black, so that the blend changes every byte) and once with a small logo
(\`tavlok_sample logo 401 301\`, black but for a ring and a bar, about four fifths of its bytes 0),
the common real case. tavlok runs on one thread, the image suites with their default number of
threads (one per processor). ImageMagick and GraphicsMagick compose the secondary image over the
main one with \`-compose screen\`, vips with \`composite2 ... screen\`, blends like tavlok's. vips
reads and writes BMP through ImageMagick's library and adds an alpha channel, so its output is a
32-bit file; at 1 GB that library refuses to write it, so vips has no 1 GB figures. The numpy
lookup replaces each byte through a 256 x 256 table made by tavlok itself, 16 MB of rows at a
time, and its output is checked against tavlok's. Peak memory is the largest resident set, from
one more run of each candidate under GNU time. The commands, for the main file
main.bmp and the secondary file second.bmp:

| Name | Command |
|---|---|
| cp | \`cp main.bmp out.bmp\` |
| cat > | \`cat main.bmp > out.bmp\` (no shell: the harness opens the output) |
| tavlok | \`tavlok -fi1c main.bmp -fi2c second.bmp -foc out.bmp -typl 0\` |
| tavlok, no arguments | \`tavlok\` (its help screen: what starting the process costs) |
| whole-file floor | \`tavlok_io_floor main.bmp second.bmp out.bmp\` |
| ImageMagick | \`$magick_name main.bmp second.bmp -compose screen -composite out.bmp\` |
| GraphicsMagick | \`gm composite -compose screen second.bmp main.bmp out.bmp\` |
| vips | \`vips composite2 main.bmp second.bmp out.bmp screen\` |
| numpy | \`python3 bench/numpy_overlay.py table.npy main.bmp second.bmp out.bmp\` |

How to read the figures: past the processor's caches the blend is a pass over memory that reads
both images and writes the main one, three bytes of memory traffic for every blended byte where
memcpy moves two. Where the secondary image is black the blend changes nothing, and the kernels
pass over such stretches without touching the main image; a logo covers only a corner of the
main picture, and the rest of it is written out as it was read. A picture of 256 KiB to 2 MiB is
read into one 2 MiB huge page, one page fault instead of one per 4 KiB; below 256 KiB that costs
more than it saves, and above 2 MiB the buffers take huge pages anyway.

Which figures depend on what. tavlok, \`cat >\`, the whole-file floor and \`cp\` are one process on
one thread each, as is the numpy lookup, and their ratios to one another change little with the
number of processors; the image suites run one thread per processor by default, so their ratios
depend on how many processors the run may use: the machine table gives their number and list (as
taskset sets them), and every series gives them again with the filesystem of its folder and the
load average before and after it. tavlok and the whole-file floor read both pictures into fresh
buffers, \`cp\` and \`cat >\` into none: from 36 MB on, their ratios to \`cp\` depend on what fresh
memory costs on the machine at that moment (huge pages, memory the host took back, what ran just
before), which moves them between repetitions more than anything else; the section "Fresh memory"
shows the two cases side by side.

The machine is shared: other engineers compile and run tests on it during the run, so single
runs stray, by about the A/A noise of their series; that is why the figures are ratios of runs
made side by side in one round, never times compared across runs or machines, and why each is
given as a range over repetitions. Where the kernel
pages idle memory out by itself (the machine table says so), a run may also find part of its
inputs gone from the page cache. The 1 GB series has few rounds, and its ratios carry the most
noise. On a virtual machine, fresh memory can cost far more after a pause than back to back (the
host takes freed memory back and hands it out again page by page): the 1 GB pair with the logo is
therefore timed both ways, and the section "Fresh memory" shows the two cases side by side.

On 64-bit ARM the kernel benchmark runs the NEON kernel beside the table kernel; run it on an ARM
machine (\`tavlok_bench_kernels\` from a build with \`-DTAVLOK_BUILD_BENCH=ON\` there). A cross-built
one also runs under qemu-user (Google Benchmark for arm64: the arm64 \`.deb\` files of
libbenchmark-dev and libbenchmark1debian unpacked into a folder, \`-Dbenchmark_DIR=\` its
\`usr/lib/aarch64-linux-gnu/cmake/benchmark\`, and its \`usr/lib/aarch64-linux-gnu\` on
\`LD_LIBRARY_PATH\` for \`qemu-aarch64 -L /usr/aarch64-linux-gnu\`), but that shows only that it runs.
Figures under an emulator say nothing about speed: it translates every instruction, vector ones at
a far higher cost than others, so not even the order of the kernels carries over to an ARM
processor.

$summary
EOF
    if [ -n "$batch_section" ]; then printf '\n%s\n' "$batch_section" >>"$repo/docs/benchmarks.md"; fi
    echo "run_benchmarks: wrote docs/benchmarks.md and docs/images/benchmarks.png" >&2
fi

# The batch series (tavlok-batch on folders of photos) adds a section of its own.
if [ "$batch" -eq 0 ]; then exit 0; fi
if [ "$quick" -eq 1 ]; then "$here/batch_series.sh" --quick; else "$here/batch_series.sh"; fi
