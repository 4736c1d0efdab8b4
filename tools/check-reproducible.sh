#!/bin/sh
# Builds the packages of the current commit twice, each from its own copy of the sources in its
# own temporary folder (at paths of different lengths), and fails unless the two .deb and the two
# .tar.gz files are byte for byte the same.
#
#   tools/check-reproducible.sh [--first-build BUILD_DIR] [KEEP_DIR]
#
# SOURCE_DATE_EPOCH is the commit's time unless it is set already. Only committed files take
# part (git archive HEAD). With KEEP_DIR, the checked packages are copied there.
# With --first-build, the first packages are made (cpack) in that existing Release build of this
# checkout instead of a build of their own, so that only the second build is made: for a clean
# checkout of the commit only, such as CI's (its release build, with the tests, installs the same
# files as one without them).
# Needs git, cmake, a C++ compiler, dpkg-dev (dpkg-shlibdeps) and file.
set -eu

cd "$(dirname "$0")/.."
first_build=""
if [ "${1:-}" = --first-build ]; then
    first_build=${2:?usage: tools/check-reproducible.sh [--first-build BUILD_DIR] [KEEP_DIR]}
    first_build=$(cd "$first_build" && pwd)
    shift 2
fi
keep=${1:-}

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
fi
export SOURCE_DATE_EPOCH

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=$(nproc 2>/dev/null || echo 2)

# build_packages ROOT: sources in ROOT/src, build in ROOT/build, packages in ROOT/build/packages.
build_packages() {
    mkdir -p "$1/src"
    git archive --format=tar HEAD | tar -x -C "$1/src"
    cmake -S "$1/src" -B "$1/build" -DCMAKE_BUILD_TYPE=Release -DTAVLOK_BUILD_TESTS=OFF \
        >"$1/log.txt" 2>&1 &&
        cmake --build "$1/build" -j "$jobs" >>"$1/log.txt" 2>&1 &&
        (cd "$1/build" && cpack) >>"$1/log.txt" 2>&1 || {
        echo "check-reproducible: the build in $1 failed:" >&2
        cat "$1/log.txt" >&2
        exit 1
    }
}

if [ -n "$first_build" ]; then
    if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
        echo "check-reproducible: --first-build needs a checkout without changes to its files" >&2
        exit 1
    fi
    (cd "$first_build" && rm -rf packages && cpack) >"$work/first-log.txt" 2>&1 || {
        echo "check-reproducible: cpack in $first_build failed:" >&2
        cat "$work/first-log.txt" >&2
        exit 1
    }
    first=$first_build/packages
else
    build_packages "$work/one"
    first=$work/one/build/packages
fi
build_packages "$work/second/build-of-the-same-commit"

second=$work/second/build-of-the-same-commit/build/packages
status=0
count=0
for package in "$first"/*.deb "$first"/*.tar.gz; do
    name=${package##*/}
    if [ ! -f "$package" ]; then
        echo "check-reproducible: no package was made: $name" >&2
        status=1
        continue
    fi
    count=$((count + 1))
    (cd "$first" && sha256sum "$name")
    (cd "$second" && sha256sum "$name")
    if ! cmp "$package" "$second/$name"; then
        echo "check-reproducible: $name differs between the two builds" >&2
        status=1
    fi
done
if [ "$status" -ne 0 ] || [ "$count" -ne 2 ]; then
    exit 1
fi

if [ -n "$keep" ]; then
    mkdir -p "$keep"
    cp "$first"/*.deb "$first"/*.tar.gz "$keep"/
fi
echo "check-reproducible: both builds gave identical packages (SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH)"
