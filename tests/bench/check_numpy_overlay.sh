#!/bin/sh
# The numpy contender of the benchmarks gives tavlok's bytes on every kind of pair: a small logo
# (fewer rows and pixels than the main image) over a main image of several chunks of rows, the
# main image's own size, and a main image smaller than its secondary.
#
#   check_numpy_overlay.sh TAVLOK TAVLOK_SAMPLE NUMPY_OVERLAY_PY
#
# Exits 77 (skipped) where no python3 with numpy is found.
set -eu
tavlok=$1
sample=$2
script=$3

python=""
for candidate in /usr/bin/python3 python3; do
    if "$candidate" -c 'import numpy' >/dev/null 2>&1; then
        python=$candidate
        break
    fi
done
if [ -z "$python" ]; then
    echo "no python3 with numpy (Debian package python3-numpy)"
    exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tavlok-numpy-XXXXXX")
trap 'rm -rf "$work"' EXIT
# 3001 x 2001: 18 MB, so that the overlay takes its 16 MB chunks of rows more than once; all
# widths odd, so that every row ends in filler bytes.
"$sample" photo 3001 2001 "$work/main.bmp"
"$sample" photo 3001 2001 "$work/equal.bmp"
"$sample" logo 401 301 "$work/logo.bmp"
"$python" "$script" make-table "$tavlok" "$work/table.npy"

failed=0
for pair in main:logo main:equal logo:main; do
    first=${pair%%:*}
    second=${pair#*:}
    "$tavlok" -fi1c "$work/$first.bmp" -fi2c "$work/$second.bmp" -foc "$work/tavlok.bmp" \
        -typl 0 >/dev/null
    "$python" "$script" "$work/table.npy" "$work/$first.bmp" "$work/$second.bmp" \
        "$work/numpy.bmp"
    if cmp "$work/numpy.bmp" "$work/tavlok.bmp"; then
        echo "$first over $second: numpy's output is tavlok's"
    else
        echo "$first over $second: numpy's output differs from tavlok's"
        failed=1
    fi
    rm -f "$work/tavlok.bmp" "$work/numpy.bmp"
done
exit "$failed"
