#!/bin/sh
# Runs the steps of docs/kubernetes/Dockerfile without a container engine: in a scratch root, an
# overlay over this machine's own root (a Debian like the image's base), with the packages'
# folder as the build context. COPY copies from the context into the scratch root, RUN runs its
# command there with chroot, WORKDIR makes the folder; then the image's entry point runs with
# its default arguments. Nothing of it reaches this machine's root: every change lands in the
# overlay's upper folder, which is removed at the end. Needs root (mount, chroot).
#
#   tools/check-container.sh PACKAGES_FOLDER
set -eu
context=${1:?usage: tools/check-container.sh PACKAGES_FOLDER}
dockerfile=$(cd "$(dirname "$0")/.." && pwd)/docs/kubernetes/Dockerfile
scratch=$(mktemp -d)
root=$scratch/root
mkdir -p "$scratch/upper" "$scratch/work" "$root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$scratch/upper,workdir=$scratch/work" "$root"
trap 'umount "$root"; rm -rf "$scratch"' EXIT

entrypoint="" arguments=""
while IFS= read -r line; do
    case $line in
        FROM\ *) echo "check-container: base ${line#FROM }: this machine's root" ;;
        COPY\ *)
            set -- ${line#COPY }
            # shellcheck disable=SC2086  # the sources are patterns of the context
            (cd "$context" && cp $1 "$root$2")
            ;;
        RUN\ *) chroot "$root" sh -c "${line#RUN }" ;;
        WORKDIR\ *) mkdir -p "$root${line#WORKDIR }" ;;
        ENTRYPOINT\ *) entrypoint=$(printf '%s' "${line#ENTRYPOINT }" | tr -d '[]",') ;;
        CMD\ *) arguments=$(printf '%s' "${line#CMD }" | tr -d '[]",') ;;
        "" | "#"*) ;;
        *) echo "check-container: a step this script does not take: $line" >&2; exit 1 ;;
    esac
done <"$dockerfile"
# shellcheck disable=SC2086  # the entry point and its arguments are words
chroot "$root" $entrypoint $arguments >/dev/null
echo "check-container: the image's steps ran; $entrypoint $arguments runs in it"
