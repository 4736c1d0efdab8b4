# What the series share (convert_series.sh and own_format_series.sh all of it, run_benchmarks.sh
# the ImageMagick limits), sourced by them:
#
#   find_python              sets $python to a python3 with numpy and PIL, or fails
#   raise_magick_limits DIR  writes DIR/policy.xml raising ImageMagick's resource limits and
#                            points MAGICK_CONFIGURE_PATH at it
#   each_picture WORK TAG PHOTOS EXT JOBS COMMAND
#                            writes WORK/all-TAG.sh, which runs COMMAND once a picture of the
#                            folder PHOTOS, JOBS at a time (xargs -P), with $1 the picture and $n
#                            its result, out/NAME.EXT (NAME: the picture's name without its
#                            extension)
#
# Each caller defines fail MESSAGE.

find_python() {
    python=""
    for candidate in python3 /usr/bin/python3; do
        if "$candidate" -c "import numpy, PIL" >/dev/null 2>&1; then
            python=$candidate
            return 0
        fi
    done
    fail "no python3 with numpy and PIL found (python3-numpy, python3-pil)"
}

raise_magick_limits() {
    mkdir -p "$1"
    cat >"$1/policy.xml" <<'POLICY'
<policymap>
  <policy domain="resource" name="memory" value="16GiB"/>
  <policy domain="resource" name="map" value="16GiB"/>
  <policy domain="resource" name="disk" value="16GiB"/>
  <policy domain="resource" name="area" value="4GP"/>
  <policy domain="resource" name="width" value="64KP"/>
  <policy domain="resource" name="height" value="64KP"/>
</policymap>
POLICY
    export MAGICK_CONFIGURE_PATH=$1
}

each_picture() {
    local work=$1 tag=$2 photos=$3 ext=$4 jobs=$5 command=$6
    printf '%s\n' '#!/bin/sh' "n=\${1##*/}; n=out/\${n%.*}.$ext" "$command" >"$work/one-$tag.sh"
    printf '%s\n' '#!/bin/sh' \
        "printf '%s\\n' $photos/* | xargs -P $jobs -n 1 sh $work/one-$tag.sh" >"$work/all-$tag.sh"
}
