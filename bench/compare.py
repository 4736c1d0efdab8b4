"""Times commands against a baseline in interleaved, paired rounds: run_benchmarks.sh's harness.

    compare.py --baseline NAME -c NAME COMMAND [-c NAME COMMAND ...]
               [--rounds N] [--warmup N] [--repetitions N] [--prepare SHELL_COMMAND]
               [--pause SECONDS] [--seed N] [--label TEXT] [--meta KEY=VALUE ...] [--json FILE]

Candidates
    Each -c names a candidate and gives its command. The command is split into words as a POSIX
    shell would (shlex) and started directly, without a shell, so that a shell's start-up time
    does not count; a command that needs a shell (a pipeline, xargs, a loop) says so itself:
    -c 'xargs recipe' "sh -c '...'". Two final words "> FILE" send the command's standard output
    to FILE (created or emptied, as a shell would) instead of /dev/null, so that "cat a > b" needs
    no shell either. Standard input and standard error are /dev/null.
    --baseline names the candidate every ratio is taken against (one of the -c names).

The A/A control
    The baseline is added once more, as "NAME again", and timed like any other candidate; its
    ratios against the baseline show how far two runs of the same command differ on this machine
    in this run, which is the noise of every other ratio.

Rounds
    --warmup rounds (default 1) run first and do not count; then --rounds rounds (default 5).
    Every round runs every candidate once, in a new random order (seeded by --seed, default 1),
    so that no candidate always follows the same one and slow phases of the machine fall on all
    of them. Before every single run, untimed, the --prepare command runs through /bin/sh (for
    example "rm -f out/*; sync", so that every run writes new files and none waits for another's
    write-back). --pause SECONDS then waits that long, untimed, before every run: on a virtual
    machine that hands freed memory back to its host, a program's fresh memory costs far more
    after a pause than back to back, and the pause shows which of the two a reader will see. A
    command that exits with a status other than 0 stops the comparison.

Repetitions
    --repetitions N (default 1; the scripts pass BENCH_REPETITIONS, default 3) runs the whole
    series N times, one after another: each repetition has its own warm-up rounds and its own
    --rounds rounds in orders of its own. One series' figures move from run to run by more than
    its rounds' quartiles show (the machine's other work comes and goes over minutes), so every
    figure is then given as the median over the repetitions and their range, the lowest and
    the highest repetition's figure; a target is met only where the whole range meets it.

What is reported, per candidate
    min ratio       its fastest run over the baseline's fastest run
    median ratio    the median over the rounds of (its time / the baseline's time in that round),
                    the paired figure: both runs of a round saw the same state of the machine
    q1, q3          the quartiles of those per-round ratios
    min, median     its own times in seconds
    peak memory     the largest resident set of the command, in KiB, from one more run of each
                    candidate after the rounds, untimed, under GNU time (/usr/bin/time -f %M, the
                    Debian package time): of its largest single process. Timed runs are started
                    from this script directly; their own resident-set figures would begin at the
                    size of this script's process. --no-memory leaves it out.
With repetitions, min ratio and median ratio are the medians of the repetitions' own figures,
with their ranges beside them (min_ratio_range, median_ratio_range), and each repetition's
figures are kept ("repetitions", a list per candidate); q1 and q3 are those of every counted
round; times holds every counted time, repetition after repetition, so that the i-th times of two
candidates always come from the same round.

The conditions
    Printed and kept with the result ("conditions"): the processors this process may run on (their
    number and list, as taskset sets them), the filesystem type of the working folder (df -T), and
    the load average before the first run and after the last.

Output
    A table on standard output; with --json, a file holding the label, the --meta pairs, the
    baseline, the order of every round, and per candidate its command, all counted times and the
    figures above ("candidates": a list in the order of the -c options, the A/A control last),
    the number of repetitions and the conditions. run_benchmarks.sh and summarise_benchmarks.py
    read that file.
"""
import argparse
import json
import os
import random
import shlex
import statistics
import subprocess
import sys
import tempfile
import time


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description="Interleaved, paired timing against a baseline.")
    parser.add_argument("-c", "--candidate", nargs=2, action="append", metavar=("NAME", "COMMAND"),
                        required=True)
    parser.add_argument("--baseline", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--warmup", type=int, default=1)
    parser.add_argument("--repetitions", type=int, default=1)
    parser.add_argument("--prepare", default="")
    parser.add_argument("--pause", type=float, default=0.0)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--label", default="")
    parser.add_argument("--meta", action="append", default=[], metavar="KEY=VALUE")
    parser.add_argument("--json")
    parser.add_argument("--no-memory", action="store_true")
    args = parser.parse_args(argv)
    names = [name for name, _ in args.candidate]
    if len(set(names)) != len(names):
        parser.error("two candidates share a name")
    if args.baseline not in names:
        parser.error("the baseline %r is not among the candidates" % args.baseline)
    if args.rounds < 1 or args.warmup < 0 or args.repetitions < 1:
        parser.error("at least one round and one repetition, and no negative number of warm-up "
                     "rounds")
    for pair in args.meta:
        if "=" not in pair:
            parser.error("--meta takes KEY=VALUE, not %r" % pair)
    return args


def split_command(command):
    """The command's words and the file its standard output goes to (None: /dev/null)."""
    words = shlex.split(command)
    if len(words) >= 3 and words[-2] == ">":
        return words[:-2], words[-1]
    return words, None


def run_once(words, stdout_path):
    """Starts the command and waits for it: (seconds, exit status)."""
    out_flags = os.O_WRONLY | os.O_CREAT | os.O_TRUNC
    actions = [(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, stdout_path or os.devnull, out_flags, 0o644),
               (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]
    start = time.perf_counter()
    pid = os.posix_spawnp(words[0], words, os.environ, file_actions=actions)
    _, status = os.waitpid(pid, 0)
    seconds = time.perf_counter() - start
    return seconds, os.waitstatus_to_exitcode(status)


def peak_memory(words, stdout_path):
    """The command's peak resident set in KiB, from a run under GNU time, or None."""
    handle, report_path = tempfile.mkstemp(prefix="compare-peak-")
    os.close(handle)
    try:
        _, status = run_once(["/usr/bin/time", "-f", "%M", "-o", report_path] + words,
                             stdout_path)
        with open(report_path) as f:
            fields = f.read().split()
    finally:
        os.unlink(report_path)
    return int(fields[-1]) if status == 0 and fields and fields[-1].isdigit() else None


def quartiles(values):
    if len(values) < 2:
        return values[0], values[0]
    q = statistics.quantiles(values, n=4, method="inclusive")
    return q[0], q[2]


def spread(values):
    """(median, lowest, highest) of one figure's values over the repetitions."""
    return statistics.median(values), min(values), max(values)


def repetition_slices(result):
    """The (start, end) of each repetition's counted times in a candidate's times."""
    rounds = result["rounds"]
    return [(k * rounds, (k + 1) * rounds) for k in range(result.get("repetitions", 1))]


def paired_spread(result, times, over, figure=statistics.median):
    """(median, lowest, highest) over the repetitions of figure(the per-round ratios of the times
    `times` over the times `over`, paired within each round of that repetition)."""
    return spread([figure([t / b for t, b in zip(times[a:z], over[a:z])])
                   for a, z in repetition_slices(result)])


def fastest_spread(result, times, over):
    """(median, lowest, highest) over the repetitions of the fastest of `times` over the fastest
    of `over`."""
    return spread([min(times[a:z]) / min(over[a:z]) for a, z in repetition_slices(result)])


def candidate_spread(candidate, key="median_ratio"):
    """(median, lowest, highest) of a candidate's median_ratio or min_ratio over the repetitions
    (a result of a single repetition, or of before repetitions, gives its figure thrice)."""
    low, high = candidate.get(key + "_range", [candidate[key], candidate[key]])
    return candidate[key], low, high


def range_met(spread_, limit, at_most=True):
    """Whether a target is met: only where the whole range is on its side of the limit."""
    _, low, high = spread_
    return high <= limit if at_most else low >= limit


def with_range(spread_, digits=2):
    """A figure as "median (lowest - highest)", or the bare figure of a single repetition."""
    median, low, high = spread_
    if low == high:
        return "%.*f" % (digits, median)
    return "%.*f (%.*f - %.*f)" % (digits, median, digits, low, digits, high)


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def filesystem_type(folder):
    """The type of the filesystem that holds the folder, as df -T gives it, or "unknown"."""
    done = subprocess.run(["df", "-T", folder], capture_output=True, text=True)
    lines = done.stdout.splitlines()
    if done.returncode != 0 or len(lines) < 2 or len(lines[-1].split()) < 2:
        return "unknown"
    return lines[-1].split()[1]


def processor_list(cpus):
    """A sorted set of processor numbers as taskset prints it: "0-3,8"."""
    parts = []
    for cpu in sorted(cpus):
        if parts and parts[-1][1] == cpu - 1:
            parts[-1][1] = cpu
        else:
            parts.append([cpu, cpu])
    return ",".join("%d" % a if a == z else "%d-%d" % (a, z) for a, z in parts)


def conditions_before():
    cpus = os.sched_getaffinity(0)
    return {"processors": len(cpus), "cpus": processor_list(cpus),
            "online": os.cpu_count(), "filesystem": filesystem_type("."),
            "load_before": load_average()}


def conditions_line(conditions):
    return "%d of %d processors (%s), filesystem %s, load average %s before, %s after" % (
        conditions["processors"], conditions["online"], conditions["cpus"],
        conditions["filesystem"], conditions["load_before"], conditions["load_after"])


def run_rounds(args, candidates, shuffler, orders):
    """One repetition: its warm-up rounds, then its counted rounds, appended to each candidate's
    times and to the orders."""
    for round_number in range(args.warmup + args.rounds):
        order = list(range(len(candidates)))
        shuffler.shuffle(order)
        counted = round_number >= args.warmup
        if counted:
            orders.append([candidates[i]["name"] for i in order])
        for i in order:
            c = candidates[i]
            if args.prepare:
                subprocess.run(["/bin/sh", "-c", args.prepare], check=True)
            if args.pause > 0:
                time.sleep(args.pause)
            seconds, status = run_once(c["words"], c["stdout"])
            if status != 0:
                sys.exit("compare: %s exited with status %d: %s" % (c["name"], status,
                                                                    c["command"]))
            if counted:
                c["times"].append(seconds)


def compare(args):
    candidates = [{"name": name, "command": command} for name, command in args.candidate]
    if any(c["name"] == args.baseline + " again" for c in candidates):
        sys.exit("compare: %r is the name of the A/A control" % (args.baseline + " again"))
    baseline = next(c for c in candidates if c["name"] == args.baseline)
    candidates.append({"name": args.baseline + " again", "command": baseline["command"]})
    for c in candidates:
        c["words"], c["stdout"] = split_command(c["command"])
        c["times"] = []
    conditions = conditions_before()
    shuffler = random.Random(args.seed)
    orders = []
    for _ in range(args.repetitions):
        run_rounds(args, candidates, shuffler, orders)
    conditions["load_after"] = load_average()
    for c in candidates:
        c["peak_kib"] = None
        if not args.no_memory:
            if args.prepare:
                subprocess.run(["/bin/sh", "-c", args.prepare], check=True)
            c["peak_kib"] = peak_memory(c["words"], c["stdout"])
    result = {"label": args.label, "meta": dict(pair.split("=", 1) for pair in args.meta),
              "baseline": args.baseline, "rounds": args.rounds, "warmup": args.warmup,
              "repetitions": args.repetitions, "pause_s": args.pause,
              "conditions": conditions, "orders": orders, "candidates": candidates}
    base_times = baseline["times"]
    for c in candidates:
        times = c["times"]
        c["round_ratios"] = [t / b for t, b in zip(times, base_times)]
        c["q1"], c["q3"] = quartiles(c["round_ratios"])
        c["min_s"] = min(times)
        c["median_s"] = statistics.median(times)
        c["repetitions"] = []
        for a, z in repetition_slices(result):
            ratios = c["round_ratios"][a:z]
            q1, q3 = quartiles(ratios)
            c["repetitions"].append({
                "median_ratio": statistics.median(ratios), "q1": q1, "q3": q3,
                "min_ratio": min(times[a:z]) / min(base_times[a:z]),
                "min_s": min(times[a:z]), "median_s": statistics.median(times[a:z])})
        for key in ("median_ratio", "min_ratio"):
            c[key], low, high = spread([r[key] for r in c["repetitions"]])
            c[key + "_range"] = [low, high]
        del c["words"], c["stdout"]
    return result


def print_table(result):
    if result["label"]:
        print(result["label"])
    repetitions = result["repetitions"]
    if repetitions == 1:
        print("%d paired rounds against %s" % (result["rounds"], result["baseline"]))
    else:
        print("%d repetitions of %d paired rounds against %s: ratios are the median over the "
              "repetitions and its range" % (repetitions, result["rounds"], result["baseline"]))
    print(conditions_line(result["conditions"]))
    width = max(len(c["name"]) for c in result["candidates"])
    ratio_width = 9 if repetitions == 1 else 20
    print("%-*s  %*s  %*s  %13s  %10s  %10s  %9s" % (
        width, "candidate", ratio_width, "min ratio", ratio_width, "median", "q1..q3", "min s",
        "median s", "peak MB"))
    for c in result["candidates"]:
        peak = "%.1f" % (c["peak_kib"] * 1024 / 1e6) if c["peak_kib"] is not None else "-"
        print("%-*s  %*s  %*s  %6.2f..%-5.2f  %10.4f  %10.4f  %9s" % (
            width, c["name"], ratio_width, with_range([c["min_ratio"]] + c["min_ratio_range"]),
            ratio_width, with_range([c["median_ratio"]] + c["median_ratio_range"]), c["q1"],
            c["q3"], c["min_s"], c["median_s"], peak))


def main(argv):
    args = parse_arguments(argv)
    result = compare(args)
    print_table(result)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(result, f, indent=1)


if __name__ == "__main__":
    main(sys.argv[1:])
