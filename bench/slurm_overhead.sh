#!/usr/bin/env bash
# The scheduler's overhead: the photos of one set marked by one Slurm job array of N tasks (one
# thread each, N chunks of the list) against one tavlok-batch -j N on this machine, for N = 2, 4
# and 8, on a one-node cluster that the script starts on loopback in a folder of its own (munged,
# slurmctld and slurmd in the foreground, as the Slurm recipe's test starts them) and stops by
# their process ids at the end. The sets: 300 photos of 1 MB and 40 of 36 MB (copies of one
# tavlok_sample photo) and a 401 x 301 logo.
#
#   bench/slurm_overhead.sh [BUILD_DIR]     (default build/release; prints a Markdown section)
#
# Each figure is the median of ROUNDS (default 5) rounds, the array and the local run in turns,
# marked/ emptied before each run. The array's time runs from sbatch until every task's status is
# there (polled every 20 ms), which is what a recipe waits for at the least. From the figures:
# the array's time over the local run's; the overhead (the difference), which every task pays
# once since the tasks run side by side, in seconds and in the time of one photo on one thread;
# and the chunk size (photos a task) at which that overhead is under 5% of a task's time. Needs root and Debian's
# munge, slurmctld, slurmd and slurm-client.
set -euo pipefail

build=$(cd "${1:-build/release}" && pwd)
rounds=${ROUNDS:-5}
batch=$build/src/tavlok-batch
sample=$build/tavlok_sample
[ -x "$batch" ] && [ -x "$sample" ] || { echo "no built tavlok-batch in $build" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "the cluster's daemons need root" >&2; exit 2; }

work=$(mktemp -d)
pids=""
stop_cluster() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    for pid in $pids; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap stop_cluster EXIT
trap 'exit 130' INT TERM HUP

# The cluster ----------------------------------------------------------------------------------
home=$work/slurm
mkdir -p "$home/state" "$home/spool"
head -c 1024 /dev/urandom >"$home/munge.key"
chmod 600 "$home/munge.key"
host=$(hostname -s)
read -r port1 port2 < <(python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])')
cat >"$home/slurm.conf" <<EOF
ClusterName=tavlok
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$port1
SlurmdPort=$port2
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$home/munge.socket
StateSaveLocation=$home/state
SlurmdSpoolDir=$home/spool
SlurmctldPidFile=$home/slurmctld.pid
SlurmdPidFile=$home/slurmd.pid
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SchedulerType=sched/backfill
SchedulerParameters=bf_interval=1
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SlurmdParameters=config_overrides
ReturnToService=2
KillWait=5
MinJobAge=2
NodeName=$host NodeAddr=127.0.0.1 CPUs=8 State=UNKNOWN
PartitionName=bench Nodes=ALL Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF=$home/slurm.conf
PATH=$PATH:/usr/sbin:/sbin
munged -F -f --socket="$home/munge.socket" --key-file="$home/munge.key" \
    --log-file="$home/munged.log" --pid-file="$home/munged.pid" --seed-file="$home/munged.seed" \
    >"$home/munged.out" 2>&1 &
pids="$!"
for _ in $(seq 100); do [ -S "$home/munge.socket" ] && break; sleep 0.1; done
slurmctld -D -c -i >"$home/slurmctld.out" 2>&1 &
pids="$! $pids"
slurmd -D -N "$host" >"$home/slurmd.out" 2>&1 &
pids="$! $pids"
for _ in $(seq 300); do sinfo -h -o %t 2>/dev/null | grep -q idle && break; sleep 0.1; done
sinfo -h -o %t | grep -q idle || { echo "the node did not become idle" >&2; tail "$home"/*.out >&2; exit 1; }

# The runs -------------------------------------------------------------------------------------
now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# array_run N: the set of the current folder as an array of N tasks; prints its seconds.
array_run() {
    rm -rf marked chunks && mkdir marked chunks
    split -t '\0' -n "r/$1" -a 4 -d list chunks/chunk.
    cat >chunks/task.sh <<EOF
#!/bin/sh
i=\$(printf %04d "\$SLURM_ARRAY_TASK_ID")
'$batch' -j 1 -s logo.bmp -o marked -0 "chunks/chunk.\$i" >/dev/null 2>&1
echo \$? >"chunks/status.\$i"
EOF
    local start end
    start=$(now)
    sbatch --quiet --array="0-$(($1 - 1))" --cpus-per-task=1 --output=/dev/null chunks/task.sh
    while [ "$(find chunks -name 'status.*' | wc -l)" -lt "$1" ]; do sleep 0.02; done
    end=$(now)
    while [ -n "$(squeue -h -o %i)" ]; do sleep 0.1; done
    echo "$end - $start" | bc -l
}

local_run() {
    rm -rf marked && mkdir marked
    local start end
    start=$(now)
    "$batch" -j "$1" -s logo.bmp -o marked -0 list >/dev/null
    end=$(now)
    echo "$end - $start" | bc -l
}

echo "## Slurm: one job array against one tavlok-batch"
echo
echo "On a one-node Slurm cluster of this machine (\`bench/slurm_overhead.sh\`, $(nproc) processors,"
echo "$(date -u +%Y-%m-%d), median of $rounds rounds; every figure a ratio or a difference of times"
echo "of the same run). An array of N tasks, each tavlok-batch -j 1 on one N-th of the list, against"
echo "one tavlok-batch -j N of the same photos; the array's time runs from sbatch until every task"
echo "has left its status."
echo
echo "| set | N | array / local | overhead (array - local) | overhead in one photo's time | chunk for < 5% |"
echo "|---|---|---|---|---|---|"
for set in "300 600 577" "40 3500 3429"; do
    read -r count width height <<<"$set"
    folder=$work/set-$count
    mkdir -p "$folder/photos"
    cd "$folder"
    "$sample" photo "$width" "$height" photos/one.bmp
    "$sample" logo 401 301 logo.bmp
    for i in $(seq 2 "$count"); do cp photos/one.bmp "photos/p$i.bmp"; done
    find photos -name '*.bmp' -print0 >list
    mb=$(( $(stat -c %s photos/one.bmp) / 1000000 ))
    # One photo's time on one thread, for the chunk size.
    single=$(for _ in $(seq "$rounds"); do local_run 1; done | median)
    for n in 2 4 8; do
        a="" l=""
        for _ in $(seq "$rounds"); do
            a="$a $(array_run "$n")"
            l="$l $(local_run "$n")"
        done
        array=$(printf '%s\n' $a | median)
        here=$(printf '%s\n' $l | median)
        # The tasks start side by side: each pays the whole overhead once, so a chunk's work
        # must be 19 times the overhead for it to stay under 5%.
        awk -v set="$count x $mb MB" -v n="$n" -v a="$array" -v l="$here" -v c="$count" \
            -v s="$single" 'BEGIN {
                over = a - l; per_photo = s / c
                printf "| %s | %d | %.2f | %.2f s | %.0f x | %d photos (%.0f s of work) |\n",
                    set, n, a / l, over, over / per_photo, 19 * over / per_photo + 0.5, 19 * over
            }'
    done
    cd "$work"
    rm -rf "$folder"
done
