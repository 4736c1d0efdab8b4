#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, address and undefined-behaviour sanitizers) and
# runs each for a bounded time, starting from the generated seeds and the kept crash cases.
#
#   fuzz/run_fuzzers.sh                                         # about a minute per target
#   TAVLOK_FUZZ_SECONDS=1800 TAVLOK_FUZZ_JOBS=8 fuzz/run_fuzzers.sh  # half an hour, 8 processes each
#
# TAVLOK_FUZZ_SECONDS  time per target (default 60)
# TAVLOK_FUZZ_JOBS     fuzzing processes per target, through libFuzzer's -fork (default 1)
# TAVLOK_FUZZ_TARGETS  which targets, in order (default "load job check", then mark_jpeg,
#                      mark_png, mark_webp and mark_tiff where the build has their writers, and
#                      decode where it has the decoding module)
# TAVLOK_FUZZ_BUILD    build folder (default build/fuzz in the source tree)
# TMPDIR               where the targets write their scratch files and libFuzzer its own; every
#                      input makes and removes a few small files, so a memory file system is
#                      many times faster than a disk (default /dev/shm where it is writable)
#
# The corpus grows in BUILD/corpus/TARGET and is kept between runs; a finding is written to
# BUILD/findings/TARGET/ and makes the script exit with status 1. Copy a finding into
# fuzz/regressions/TARGET/ once it is fixed, so that the replay tests keep it. Without clang++ and
# its libFuzzer the script says so and exits 0.
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
seconds=${TAVLOK_FUZZ_SECONDS:-60}
jobs=${TAVLOK_FUZZ_JOBS:-1}
build=${TAVLOK_FUZZ_BUILD:-$src/build/fuzz}

if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi

if ! command -v clang++ >/dev/null 2>&1; then
  echo "run_fuzzers: clang++ not found; fuzzers not run"
  exit 0
fi
probe=$(mktemp)
if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
    clang++ -x c++ -fsanitize=fuzzer,address,undefined -o "$probe" - >/dev/null 2>&1; then
  rm -f "$probe"
  echo "run_fuzzers: clang++ cannot link libFuzzer (install libclang-rt-14-dev); fuzzers not run"
  exit 0
fi
rm -f "$probe"

CC=clang CXX=clang++ cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVLOK_BUILD_TESTS=OFF -DTAVLOK_BUILD_FUZZERS=ON >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

default_targets="load job check"
for target in mark_jpeg mark_png mark_webp mark_tiff; do
  [ -x "$build/fuzz/tavlok_fuzz_$target" ] && default_targets="$default_targets $target"
done
[ -x "$build/fuzz/tavlok_fuzz_decode" ] && default_targets="$default_targets decode"
targets=${TAVLOK_FUZZ_TARGETS:-$default_targets}

status=0
for target in $targets; do
  corpus=$build/corpus/$target
  findings=$build/findings/$target
  mkdir -p "$corpus" "$findings"
  seeds=$target
  [ "$target" = check ] && seeds=load  # the check target reads single files, as load does
  [ "$target" = decode ] && seeds="mark_png mark_webp mark_tiff"  # the photos it decodes itself
  for folder in $seeds; do
    [ -d "$build/fuzz/seeds/$folder" ] && cp "$build/fuzz/seeds/$folder"/* "$corpus"/
  done
  find "$src/fuzz/regressions/$target" -type f ! -name '.*' -exec cp {} "$corpus"/ \;
  max_len=8192
  [ "$target" = job ] && max_len=16384
  args=(-max_total_time="$seconds" -print_final_stats=1 -max_len="$max_len" -timeout=10
        -rss_limit_mb=2048 -artifact_prefix="$findings/")
  [ "$jobs" -gt 1 ] && args+=(-fork="$jobs" -ignore_crashes=1)
  log=$build/fuzz-$target.log
  echo "run_fuzzers: $target for ${seconds}s with $jobs process(es), log in $log"
  "$build/fuzz/tavlok_fuzz_$target" "${args[@]}" "$corpus" >"$log" 2>&1 || true
  grep -E '^#[0-9]+.*(DONE|time:)|stat::number_of_executed_units|Done [0-9]+ runs' "$log" | tail -n 2
  if [ -n "$(ls -A "$findings")" ]; then
    echo "run_fuzzers: $target FOUND a problem:"
    ls "$findings"
    status=1
  fi
done
exit "$status"
