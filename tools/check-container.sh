#!/bin/sh
# Runs the steps of docs/kubernetes/Dockerfile without a container engine, in a minimal Debian
# root made from Debian's own packages (mmdebstrap --variant=minbase, the release that the
# Dockerfile's FROM names), with the packages' folder as the build context: COPY copies from the
# context into the root, RUN runs its command there with chroot, WORKDIR makes the folder and runs
# the later steps in it. Then the image's entry point runs with its default arguments, and marks
# a JPEG and a PNG with --convert as a pod would: every result there, exit 0.
#
# The base root comes from the apt sources of this machine (the lines of that Debian release,
# its updates and its security updates, component main), so it is fetched from wherever this
# machine's apt is configured to fetch from. It is kept as a tarball under build/container-base/,
# one a day and a set of sources, so that later runs of the day only unpack it; the Dockerfile's
# own steps (apt-get update and the package's dependencies) run every time, as an image build
# runs them. Needs root (mount, chroot), mmdebstrap and ImageMagick's convert.
#
#   tools/check-container.sh PACKAGES_FOLDER
set -eu
context=$(cd "${1:?usage: tools/check-container.sh PACKAGES_FOLDER}" && pwd)
source_tree=$(cd "$(dirname "$0")/.." && pwd)
dockerfile=$source_tree/docs/kubernetes/Dockerfile

fail() {
    echo "check-container: $*" >&2
    exit 1
}

for tool in mmdebstrap convert; do
    command -v "$tool" >/dev/null 2>&1 || fail "needs $tool (tools/install-deps.sh mmdebstrap imagemagick)"
done

# The release of the base image: FROM debian:RELEASE or debian:RELEASE-slim.
base=$(sed -n 's/^FROM[[:space:]]\{1,\}\([^[:space:]]*\).*/\1/p' "$dockerfile" | head -n 1)
case $base in
    debian:*) suite=${base#debian:} suite=${suite%-slim} ;;
    *) fail "the base $base is not one of Debian's images" ;;
esac

# debian_sources RELEASE: this machine's apt sources of RELEASE, RELEASE-updates and
# RELEASE-security that have the component main, as one-line entries of main alone; from
# sources.list and the .list and .sources files beside it (one-line and deb822 formats).
debian_sources() {
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] || continue
        awk -v release="$1" '
            $1 == "deb" {
                field = 2
                if ($field ~ /^\[/) { while ($field !~ /\]$/) field++; field++ }
                uri = $(field); suite = $(field + 1); main = 0
                for (i = field + 2; i <= NF && $i !~ /^#/; i++) if ($i == "main") main = 1
                if (main && (suite == release || suite == release "-updates" ||
                             suite == release "-security"))
                    print "deb " uri " " suite " main"
            }' "$file"
    done
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        awk -v release="$1" '
            function stanza_end(    i, j, u, s, n, m) {
                if (types ~ /(^| )deb( |$)/ && enabled != "no" && components ~ /(^| )main( |$)/) {
                    n = split(uris, u, " "); m = split(suites, s, " ")
                    for (i = 1; i <= n; i++)
                        for (j = 1; j <= m; j++)
                            if (s[j] == release || s[j] == release "-updates" ||
                                s[j] == release "-security")
                                print "deb " u[i] " " s[j] " main"
                }
                types = uris = suites = components = enabled = ""
            }
            /^[[:space:]]*#/ { next }
            /^[[:space:]]*$/ { stanza_end(); next }
            {
                value = $0; sub(/^[^:]*:[[:space:]]*/, "", value); sub(/[[:space:]]+$/, "", value)
                name = tolower($1)
            }
            name == "types:" { types = value }
            name == "uris:" { uris = value }
            name == "suites:" { suites = value }
            name == "components:" { components = value }
            name == "enabled:" { enabled = tolower(value) }
            END { stanza_end() }' "$file"
    done
}
sources=$(debian_sources "$suite" | awk '!seen[$0]++')
[ -n "$sources" ] || fail "this machine's apt has no source of Debian's $suite (main)"

# The base root of today and these sources, made once; older ones are removed when it is made.
cache=$source_tree/build/container-base
key=$(printf '%s\n' "$sources" | cksum | cut -d ' ' -f 1)
tarball=$cache/$suite-$(date -u +%Y%m%d)-$key.tar
if [ ! -f "$tarball" ]; then
    mkdir -p "$cache"
    rm -f "$cache"/*.tar "$cache"/*.tar.part
    echo "check-container: making the base root of $suite (minbase) from:"
    printf '%s\n' "$sources" | sed 's/^/  /'
    printf '%s\n' "$sources" | mmdebstrap --quiet --variant=minbase --format=tar "$suite" "$tarball.part" -
    mv "$tarball.part" "$tarball"
fi

scratch=$(mktemp -d)
root=$scratch/root
# Every mount is undone at the end, whatever way the script ends; the scratch folder is removed
# only once nothing is mounted below it, and never across into another filesystem.
cleanup() {
    status=$?
    for mount_point in "$root/dev" "$root/proc"; do
        if mountpoint -q "$mount_point" 2>/dev/null; then umount "$mount_point" || status=1; fi
    done
    if grep -q " $root/" /proc/self/mounts; then
        echo "check-container: $root is left in place: something is still mounted below it" >&2
        status=1
    else
        rm -rf --one-file-system "$scratch"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

mkdir "$root"
tar -xf "$tarball" -C "$root"
# What a container engine gives every container: a process filesystem, a /dev of the few usual
# devices, and this machine's name servers.
mount -t proc proc "$root/proc"
mount -t tmpfs -o mode=755,nosuid tmpfs "$root/dev"
for device in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
    name=${device%%:*} numbers=${device#*:}
    mknod -m 666 "$root/dev/$name" c "${numbers%:*}" "${numbers#*:}"
done
ln -s /proc/self/fd "$root/dev/fd"
for fd in 0:stdin 1:stdout 2:stderr; do ln -s "/proc/self/fd/${fd%:*}" "$root/dev/${fd#*:}"; done
rm -f "$root/etc/resolv.conf"
cp /etc/resolv.conf "$root/etc/resolv.conf"

# in_image FOLDER COMMAND...: runs COMMAND in the root, in FOLDER, with the environment an image
# build gives (and this machine's proxy settings, which an image build passes on as well).
in_image() {
    folder=$1
    shift
    set -- PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"
    for proxy in http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY; do
        eval "value=\${$proxy-}"
        # shellcheck disable=SC2154  # value is set by the eval above
        if [ -n "$value" ]; then set -- "$proxy=$value" "$@"; fi
    done
    chroot "$root" /usr/bin/env -i --chdir="$folder" "$@" </dev/null
}

entrypoint="" arguments="" workdir=/
while IFS= read -r line; do
    case $line in
        FROM\ *) echo "check-container: base $base: Debian $suite, minbase" ;;
        COPY\ *)
            # The words of the step, unexpanded here: the source is a pattern of the context.
            set -f
            # shellcheck disable=SC2086  # split into the source and the target
            set -- ${line#COPY }
            set +f
            # shellcheck disable=SC2086  # the source's pattern is expanded in the context
            (cd "$context" && cp $1 "$root$2")
            ;;
        RUN\ *) in_image "$workdir" sh -c "${line#RUN }" ;;
        WORKDIR\ *) workdir=${line#WORKDIR } && mkdir -p "$root$workdir" ;;
        ENTRYPOINT\ *) entrypoint=$(printf '%s' "${line#ENTRYPOINT }" | tr -d '[]",') ;;
        CMD\ *) arguments=$(printf '%s' "${line#CMD }" | tr -d '[]",') ;;
        "" | "#"*) ;;
        *) fail "a step this script does not take: $line" ;;
    esac
done <"$dockerfile"
# shellcheck disable=SC2086  # the entry point and its arguments are words
in_image "$workdir" $entrypoint $arguments >/dev/null
echo "check-container: the image's steps ran; $entrypoint $arguments runs in it"

# A JPEG and a PNG in the working folder, as the Job's volume holds them, and a 24-bit logo.
convert -size 120x90 gradient:navy-orange -quality 90 "$root$workdir/photo.jpg"
convert -size 100x80 gradient:white-darkgreen "$root$workdir/scan.png"
convert -size 40x20 gradient:black-white -type TrueColor "BMP3:$root$workdir/logo.bmp"
# shellcheck disable=SC2086  # the entry point is words
if ! report=$(in_image "$workdir" $entrypoint --convert -s logo.bmp -o marked photo.jpg scan.png 2>&1); then
    fail "--convert in the image failed: $report"
fi
case $report in
    *"tavlok-batch: 2 marked, 0 not marked, 0 failed"*) ;;
    *) fail "--convert in the image did not mark both photos: $report" ;;
esac
for result in photo.jpg scan.png; do
    [ -s "$root$workdir/marked/$result" ] || fail "no result marked/$result in the image"
done
echo "check-container: $entrypoint --convert marks a JPEG and a PNG in it, each in its own format"
