"""Turns the measurements of run_benchmarks.sh into Markdown.

    summarise_benchmarks.py RESULTS_FOLDER

RESULTS_FOLDER holds machine.txt ("key<TAB>value" lines, in order), kernels.json (Google
Benchmark's JSON output with repetitions) and one folder pair-N per pair of images (N from 1, in
the order they ran), with label.txt (such as "100 MB"), sizes.txt ("main_bytes second_bytes"), round-N.json (hyperfine's export of one round, N
counting from 0; round 0 is the warm-up and does not count), memory.txt ("name<TAB>max RSS in KiB")
and checks.txt (free-form lines). Writes the Markdown to standard output.
"""
import json
import os
import statistics
import sys

FLOOR = "I/O floor"
TOOL = "tavlok"
SUITES = ("ImageMagick", "GraphicsMagick")
ONE_THREAD_SUITES = ("ImageMagick, 1 thread", "GraphicsMagick, 1 thread")


def read_lines(path):
    with open(path) as f:
        return [line.rstrip("\n") for line in f if line.strip()]


def machine_section(folder):
    rows = [line.split("\t", 1) for line in read_lines(os.path.join(folder, "machine.txt"))]
    out = ["## Machine", "", "| | |", "|---|---|"]
    out += ["| %s | %s |" % (key, value) for key, value in rows]
    return out


def kernel_section(folder):
    """The kernel table, and {benchmark: (median, best) bytes per second}."""
    with open(os.path.join(folder, "kernels.json")) as f:
        report = json.load(f)
    rates = {}
    for b in report["benchmarks"]:
        if b.get("run_type") == "iteration":
            rates.setdefault(b["run_name"].split("/")[0], []).append(b["bytes_per_second"])
    kernels = {name: (statistics.median(r), max(r)) for name, r in rates.items()}
    memcpy = kernels.get("memcpy")
    out = ["## Blend kernels", "",
           "64 MiB of pseudo-random main and secondary bytes, blended in place; memcpy copies as "
           "many bytes between two other buffers in the same run. %d repetitions of each, "
           "interleaved at random; bytes per second count blended (or copied) bytes, the best "
           "repetition beside the median." % min(len(r) for r in rates.values()), "",
           "| Kernel | GB/s (median) | GB/s (best) | Share of memcpy (median) |",
           "|---|---:|---:|---:|"]
    for name in sorted(kernels, key=lambda n: (n != "memcpy", kernels[n][0])):
        median, best = kernels[name]
        share = "%.2f" % (median / memcpy[0]) if memcpy else "-"
        out.append("| %s | %.2f | %.2f | %s |" % (name.replace("blend_", ""), median / 1e9,
                                                  best / 1e9, share))
    return out, kernels


def size_results(folder):
    """{command name: [seconds per counted round]}, in the order of round 1."""
    times = {}
    rounds = sorted((f for f in os.listdir(folder) if f.startswith("round-")),
                    key=lambda f: int(f[len("round-"):-len(".json")]))
    for name in rounds:
        if name == "round-0.json":
            continue
        with open(os.path.join(folder, name)) as f:
            for result in json.load(f)["results"]:
                times.setdefault(result["command"], []).extend(result["times"])
    return times


def size_section(folder, label):
    main_bytes, second_bytes = (int(v) for v in
                                read_lines(os.path.join(folder, "sizes.txt"))[0].split())
    times = size_results(folder)
    memory = dict(line.split("\t") for line in read_lines(os.path.join(folder, "memory.txt")))
    medians = {name: statistics.median(t) for name, t in times.items()}
    fastest = {name: min(t) for name, t in times.items()}
    floor = medians.get(FLOOR)
    rounds = min(len(t) for t in times.values())
    out = ["### %s: main image %.1f MB, secondary image %.1f MB" % (label, main_bytes / 1e6,
                                                                     second_bytes / 1e6), "",
           "%d alternating rounds. Peak memory is the largest resident set; the last column is "
           "what it holds beyond the two files." % rounds, "",
           "| Command | Median (s) | vs I/O floor | Fastest (s) | Fastest vs fastest floor "
           "| Peak memory (MB) | Beyond both files (MB) |",
           "|---|---:|---:|---:|---:|---:|---:|"]
    for name in sorted(medians, key=lambda n: medians[n]):
        peak = int(memory[name]) * 1024 if memory.get(name, "-").isdigit() else None
        ratio = "%.2f" % (medians[name] / floor) if floor else "-"
        fast_ratio = "%.2f" % (fastest[name] / fastest[FLOOR]) if FLOOR in fastest else "-"
        peak_text = "%.1f" % (peak / 1e6) if peak is not None else "-"
        beyond = "%.1f" % ((peak - main_bytes - second_bytes) / 1e6) if peak is not None else "-"
        out.append("| %s | %.3f | %s | %.3f | %s | %s | %s |" % (
            name, medians[name], ratio, fastest[name], fast_ratio, peak_text, beyond))
    checks = os.path.join(folder, "checks.txt")
    if os.path.exists(checks):
        out += [""] + ["- %s" % line for line in read_lines(checks)]
    summary = {"medians": medians, "fastest": fastest, "floor": floor, "main_bytes": main_bytes,
               "second_bytes": second_bytes,
               "tool_peak": int(memory[TOOL]) * 1024 if memory.get(TOOL, "-").isdigit() else None}
    return out, summary


def targets_section(sizes, kernels):
    out = ["## Against the targets", "",
           "| Target | Fastest runs | Medians |", "|---|---|---|"]
    # The targets name 100 MB and 1 GB; the photo-over-photo pair is shown beside them.
    labels = [label for label in sizes if not label.startswith("12 MB")]
    for label in labels:
        s = sizes[label]
        if s["floor"] and TOOL in s["medians"]:
            out.append("| %s: tavlok within 1.10 x the I/O floor | %.2f x | %.2f x |" % (
                label, s["fastest"][TOOL] / s["fastest"][FLOOR], s["medians"][TOOL] / s["floor"]))
    for label in (label for label in labels if label.startswith("100 MB")):
        s = sizes[label]
        for group, what in ((SUITES, ""), (ONE_THREAD_SUITES, ", both on one thread")):
            suites = [n for n in group if n in s["medians"]]
            if suites and TOOL in s["medians"]:
                out.append("| %s: at least 6 x faster than the faster image suite%s | %.1f x | "
                           "%.1f x |" % (label, what,
                                         min(s["fastest"][n] for n in suites) / s["fastest"][TOOL],
                                         min(s["medians"][n] for n in suites) / s["medians"][TOOL]))
    memcpy = kernels.get("memcpy")
    candidates = [(rates[0], name) for name, rates in kernels.items() if name != "memcpy"]
    if memcpy and candidates:
        name = max(candidates)[1]
        median, best = kernels[name]
        out.append("| Kernel: at least 6 GB/s, or at least half of memcpy | %s: %.2f GB/s, "
                   "%.2f x memcpy | %.2f GB/s, %.2f x memcpy |" % (
                       name.replace("blend_", ""), best / 1e9, best / memcpy[1], median / 1e9,
                       median / memcpy[0]))
    for label, s in sizes.items():
        if s["tool_peak"] is not None:
            out.append("| %s: peak memory at most both files + 4 MB | both files + %.1f MB | |"
                       % (label, (s["tool_peak"] - s["main_bytes"] - s["second_bytes"]) / 1e6))
    return out


def main(folder):
    out = machine_section(folder) + [""]
    kernel_lines, kernels = kernel_section(folder)
    sizes = {}
    size_lines = ["## Whole runs", ""]
    pairs = sorted((f for f in os.listdir(folder) if f.startswith("pair-")),
                   key=lambda f: int(f[len("pair-"):]))
    for name in pairs:
        sub = os.path.join(folder, name)
        label = read_lines(os.path.join(sub, "label.txt"))[0]
        lines, sizes[label] = size_section(sub, label)
        size_lines += lines + [""]
    out += targets_section(sizes, kernels) + [""] + kernel_lines + [""] + size_lines
    print("\n".join(out).rstrip())


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
