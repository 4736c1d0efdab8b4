#!/bin/sh
# Runs a Windows program under wine: the emulator of the cross build, for test discovery during
# the build and for ctest.
#
# The first wine program of a session starts wine's server and its background processes, and
# those keep the program's standard output and error open until the session ends, seconds after
# the program itself; the build and ctest wait for the pipes to close, so every test would last
# until then. wineboot therefore starts the session first, with its output going nowhere (and
# creates the wine prefix if there is none yet); the program then joins the running session.
# WINEDEBUG=-all keeps wine's own diagnostics off the program's standard error.
#
# A program that starts just as a session ends (a few seconds after the last wine program) can
# fail to start a child process. For repeated test runs keep one server up with `wineserver -p`
# and end it with `wineserver -k` afterwards, as .ci/run does.
WINEDEBUG=${WINEDEBUG:--all}
export WINEDEBUG
wineboot < /dev/null > /dev/null 2>&1
exec wine "$@"
