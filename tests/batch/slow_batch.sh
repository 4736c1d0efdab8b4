#!/bin/sh
# Stands in for tavlok-batch in the tests of the Slurm recipe: runs the real one (the first
# argument) with the other arguments and notes each run, by its array task's number, in the
# file attempts of $TAVLOK_TEST_FOLDER. The first run of each task is slowed, so that a cancel
# or a time limit finds it at work:
#   TAVLOK_TEST_SLOW=creep  every task's batch is stopped but for a few ms of every second;
#   TAVLOK_TEST_SLOW=halt   task 0's batch stays stopped from its start; the file halted then
#                           holds the task's number once this script takes Slurm's signals.
# Slurm signals every process of a task (SIGCONT, then SIGTERM): this script keeps a creeping
# batch stopped on the SIGCONT, then on the SIGTERM notes the task in the file signalled if its
# batch was at work, lets the batch go on at full speed, and ends with the batch's status.
#
#   slow_batch.sh REAL_TAVLOK_BATCH [ARGUMENT...]
real=$1
shift
task=${SLURM_ARRAY_TASK_ID:-0}
notes=$TAVLOK_TEST_FOLDER
echo "$task" >>"$notes/attempts"
slow=0
if mkdir "$notes/slowed.$task" 2>/dev/null; then
    case ${TAVLOK_TEST_SLOW:-} in
        creep) slow=1 ;;
        halt) [ "$task" = 0 ] && slow=1 ;;
    esac
fi
# A slowed batch starts stopped: it stops itself before it becomes tavlok-batch. A halted one
# never becomes it: Slurm continues every process of the task just before it sends SIGTERM, and
# a batch let go then could finish its chunk before the signal came.
halted=0
if [ "$slow" = 1 ] && [ "$TAVLOK_TEST_SLOW" = halt ]; then
    halted=1
    sh -c 'while :; do kill -STOP $$; done' &
elif [ "$slow" = 1 ]; then
    sh -c 'kill -STOP $$; exec "$0" "$@"' "$real" "$@" &
else
    "$real" "$@" &
fi
pid=$!
# Whether the batch runs still (a process that ended is a zombie until it is waited for).
running() {
    [ -r "/proc/$pid/stat" ] && ! grep -q '^[0-9]* (.*) Z' "/proc/$pid/stat" 2>/dev/null
}
# Whether the batch is at work: running, its handler of SIGTERM in place (bit 15 of the signals
# it catches), so that the signal makes it print its summary. One stopped while it was starting
# still dies of the signal without one.
at_work() {
    caught=$(sed -n 's/^SigCgt:[[:space:]]*//p' "/proc/$pid/status" 2>/dev/null)
    low=${caught#"${caught%????}"}
    running && [ -n "$low" ] && [ $((0x$low & 0x4000)) != 0 ]
}
on_signal() {
    slow=0
    # A halted batch, stopped before it became tavlok-batch, ends by the signal at once.
    if at_work || [ "$TAVLOK_TEST_SLOW" = halt ]; then echo "$task" >>"$notes/signalled"; fi
    if [ "$halted" = 1 ]; then kill -TERM "$pid" 2>/dev/null; fi
    kill -CONT "$pid" 2>/dev/null
}
trap on_signal TERM INT HUP
# Slurm's SIGCONT would let a creeping batch go on at full speed until the SIGTERM comes, time
# enough on a loaded machine to finish its chunk: it is stopped again at once.
on_continue() {
    if [ "$slow" = 1 ] && [ "$halted" = 0 ]; then kill -STOP "$pid" 2>/dev/null; fi
}
trap on_continue CONT
if [ "$halted" = 1 ]; then echo "$task" >>"$notes/halted"; fi
if [ "$slow" = 1 ] && [ "$TAVLOK_TEST_SLOW" = halt ]; then
    while [ "$slow" = 1 ] && running; do sleep 1; done
fi
while [ "$slow" = 1 ] && running; do
    # Waited for in the background, so that the traps run as soon as a signal comes; a wait
    # that a signal ended opens no window.
    sleep 1 &
    wait $! || continue
    [ "$slow" = 1 ] || break
    # A window of a few ms counted by the shell itself, which a loaded machine stretches less
    # than the start of a program would.
    kill -CONT "$pid" 2>/dev/null
    i=0
    while [ "$i" -lt 500 ]; do i=$((i + 1)); done
    kill -STOP "$pid" 2>/dev/null
done
kill -CONT "$pid" 2>/dev/null
# A signal that the trap takes ends the wait early: wait again until the batch has ended.
while :; do
    wait "$pid"
    status=$?
    running || break
done
exit "$status"
