#!/bin/sh
# Stands in for ssh in the batch recipes' test: "logs in" to HOST by running the command in the
# folder $HOME/remotes/HOST of this machine. Like ssh it joins the command words with spaces and
# gives the result to a shell, so the quoting that parallel and rsync do for a remote shell is
# tested.
#
# The folders are found from HOME because parallel asks a machine for its number of processors
# with all but a few variables (PATH and HOME among them) removed. The rest of the caller's
# environment is kept (so the programs under test are on the PATH), and SHELL is set to the login
# shell, as sshd does: parallel's job runner on the other machine starts the command with it.
#
# As on another machine, the command runs in a session of its own, out of reach of the signals
# that the processes of this machine get (Ctrl-C, or parallel stopping its jobs), and as the
# child of this script, which stands for the other machine's sshd: when ssh ends, so does the
# command's parent, which is how parallel's job runner there sees that its job is to stop.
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
login=$HOME/remotes/$host
mkdir -p "$login"
cd "$login"
SHELL=/bin/sh
export SHELL
# A command started with & reads the null device unless told otherwise; this one reads what ssh
# would pass on (rsync talks to its other end through it).
exec 3<&0
setsid -w sh -c "$*" <&3 3<&- &
exec 3<&-
wait $!
