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


def read_lines(path):
    with open(path) as f:
        return [line.rstrip("\n") for line in f if line.strip()]


def machine_section(folder):
    rows = [line.split("\t", 1) for line in read_lines(os.path.join(folder, "machine.txt"))]
    out = ["## Machine", "", "| | |", "|---|---|"]
    out += ["| %s | %s |" % (key, value) for key, value in rows]
    return out


def kernel_section(folder):
    with open(os.path.join(folder, "kernels.json")) as f:
        report = json.load(f)
    medians = {}
    for b in report["benchmarks"]:
        if b.get("aggregate_name") == "median":
            medians[b["run_name"].split("/")[0]] = b["bytes_per_second"]
    memcpy = medians.get("memcpy")
    out = ["## Blend kernels", "",
           "64 MiB of pseudo-random main and secondary bytes, blended in place; memcpy copies as "
           "many bytes between two other buffers in the same run. Median of %d repetitions, "
           "interleaved at random; bytes per second count blended (or copied) bytes."
           % report["benchmarks"][0].get("repetitions", 0), "",
           "| Kernel | GB/s | Share of memcpy |", "|---|---:|---:|"]
    order = sorted(medians, key=lambda n: (n != "memcpy", medians[n]))
    for name in order:
        rate = medians[name]
        share = "%.2f" % (rate / memcpy) if memcpy else "-"
        out.append("| %s | %.2f | %s |" % (name.replace("blend_", ""), rate / 1e9, share))
    return out, medians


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
    main_bytes, second_bytes = (int(v) for v in read_lines(os.path.join(folder, "sizes.txt"))[0].split())
    times = size_results(folder)
    memory = dict(line.split("\t") for line in read_lines(os.path.join(folder, "memory.txt")))
    medians = {name: statistics.median(t) for name, t in times.items()}
    floor = medians.get(FLOOR)
    rounds = min(len(t) for t in times.values())
    out = ["### %s: main image %.1f MB, secondary image %.1f MB" % (label, main_bytes / 1e6,
                                                                     second_bytes / 1e6), "",
           "Median of %d alternating rounds. Peak memory is the largest resident set; the last "
           "column is what it holds beyond the two files." % rounds, "",
           "| Command | Median (s) | vs I/O floor | Peak memory (MB) | Beyond both files (MB) |",
           "|---|---:|---:|---:|---:|"]
    for name in sorted(medians, key=lambda n: medians[n]):
        peak = int(memory[name]) * 1024 if memory.get(name, "-").isdigit() else None
        ratio = "%.2f" % (medians[name] / floor) if floor else "-"
        peak_text = "%.1f" % (peak / 1e6) if peak is not None else "-"
        beyond = "%.1f" % ((peak - main_bytes - second_bytes) / 1e6) if peak is not None else "-"
        out.append("| %s | %.3f | %s | %s | %s |" % (name, medians[name], ratio, peak_text, beyond))
    checks = os.path.join(folder, "checks.txt")
    if os.path.exists(checks):
        out += [""] + ["- %s" % line for line in read_lines(checks)]
    summary = {"medians": medians, "floor": floor, "main_bytes": main_bytes,
               "second_bytes": second_bytes,
               "tool_peak": int(memory[TOOL]) * 1024 if memory.get(TOOL, "-").isdigit() else None}
    return out, summary


def targets_section(sizes, kernels):
    out = ["## Against the targets", "", "| Target | Reached |", "|---|---|"]
    # The targets name 100 MB and 1 GB; the photo-over-photo pair is shown beside them.
    labels = [label for label in sizes if not label.startswith("12 MB")]
    for label in labels:
        s = sizes[label]
        if s["floor"] and TOOL in s["medians"]:
            out.append("| %s: tavlok within 1.10 x the I/O floor | %.2f x |"
                       % (label, s["medians"][TOOL] / s["floor"]))
    for label in (label for label in labels if label.startswith("100 MB")):
        s = sizes[label]
        suites = [s["medians"][n] for n in SUITES if n in s["medians"]]
        if suites and TOOL in s["medians"]:
            out.append("| %s: at least 6 x faster than the faster image suite | %.1f x |"
                       % (label, min(suites) / s["medians"][TOOL]))
    memcpy = kernels.get("memcpy")
    fastest = max((rate, name) for name, rate in kernels.items() if name != "memcpy")
    if memcpy:
        out.append("| Kernel: at least 6 GB/s, or at least half of memcpy | %s: %.2f GB/s, "
                   "%.2f x memcpy |" % (fastest[1].replace("blend_", ""), fastest[0] / 1e9,
                                        fastest[0] / memcpy))
    for label, s in sizes.items():
        if s["tool_peak"] is not None:
            out.append("| %s: peak memory at most both files + 4 MB | both files + %.1f MB |"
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
