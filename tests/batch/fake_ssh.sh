#!/bin/sh
# Stands in for ssh in the batch recipes' test: "logs in" to HOST by running the command in the
# folder $TAVLOK_FAKE_REMOTES/HOST of this machine, with the environment of the caller (so the
# tavlok under test is on its PATH). Like ssh it joins the command words with spaces and gives
# the result to a shell, so the quoting that parallel and rsync do for a remote shell is tested.
#
#   fake_ssh.sh [OPTION...] HOST [--] COMMAND...
set -eu
while [ $# -gt 0 ]; do
    case $1 in
        -[bcDEeFIiJLlmOopQRSWw]) shift 2 ;;  # ssh's options that take an argument
        -*) shift ;;
        *) break ;;
    esac
done
host=${1:?fake_ssh.sh: no host}
shift
if [ "${1-}" = "--" ]; then shift; fi
home=$TAVLOK_FAKE_REMOTES/$host
mkdir -p "$home"
cd "$home"
exec sh -c "$*"
