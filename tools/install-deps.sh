#!/bin/sh
# Installs the Debian packages that building and testing tavlok need, and only those missing.
# Run it as root or as a user who may use sudo; when everything is present it does nothing.
set -eu

packages="cmake g++ make libgtest-dev"
# Extra packages named as arguments (tools/install-deps.sh [PACKAGE...]) are checked and installed
# the same way; .ci/run names those that only packaging and its checks need.
packages="$packages $*"

missing=""
for package in $packages; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    if [ "$status" != "install ok installed" ]; then
        missing="$missing $package"
    fi
done

if [ -z "$missing" ]; then
    exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
    as_root=""
elif command -v sudo >/dev/null 2>&1; then
    as_root="sudo"
else
    echo "install-deps: missing packages:$missing; run this script as root or install sudo" >&2
    exit 1
fi

echo "install-deps: installing$missing"
$as_root apt-get update
# shellcheck disable=SC2086  # the package list is meant to split into words
$as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
