"""Turns the measurements of run_benchmarks.sh into Markdown and a chart.

    summarise_benchmarks.py RESULTS_FOLDER [CHART.png]

RESULTS_FOLDER holds machine.txt ("key<TAB>value" lines, in order), kernels.json (Google
Benchmark's JSON output with repetitions) and, per series N (from 1, in the order they ran),
series-N.json, bench/compare.py's result, and optionally series-N.checks.txt (free-form lines).
A series of image pairs has the meta keys size (such as "100 MB"), kind ("equal" or "logo"),
main_bytes and second_bytes; any other series (of batch runs, say) needs only size and kind and
gets its table under its label, outside the chart and the targets.
Writes the Markdown to standard output and, given CHART.png, the chart of every candidate's
median time over cp's per size and kind of secondary.
"""
import json
import os
import statistics
import sys

BASELINE = "cp"
CONTROL = "cp again"
TOOL = "tavlok"
FLOOR = "whole-file floor"
START = "tavlok, no arguments"
PEERS = ("ImageMagick", "GraphicsMagick", "vips", "numpy")
KIND_TEXT = {"equal": "equal secondary", "logo": "401 x 301 logo"}


def kind_text(meta):
    """How a series' secondary is described: "equal secondary", or the series' own kind."""
    return KIND_TEXT.get(meta.get("kind", ""), meta.get("kind", ""))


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
    traffic = {}
    for b in report["benchmarks"]:
        if b.get("run_type") == "iteration":
            name = b["run_name"].split("/")[0]
            rates.setdefault(name, []).append(b["bytes_per_second"])
            traffic.setdefault(name, []).append(b.get("read_bytes", 0) + b.get("written_bytes", 0))
    kernels = {name: (statistics.median(r), max(r)) for name, r in rates.items()}
    moved = {name: statistics.median(t) for name, t in traffic.items()}
    memcpy = kernels.get("memcpy")
    out = ["## Blend kernels", "",
           "Measured in one process (`tavlok_bench_kernels`, Google Benchmark): 64 MiB of "
           "pseudo-random main and secondary bytes, blended in place, and memcpy of 64 MiB "
           "between two other buffers, %d repetitions of each, interleaved at random. What each "
           "side counts: \"bytes\" are the blended bytes of a kernel and the copied bytes of "
           "memcpy; \"memory moved\" is what each reads and writes, three bytes per blended "
           "byte (the main and the secondary byte read, the main byte written) and two per "
           "copied byte (one read, one written). So a kernel that moves memory as fast as "
           "memcpy blends two thirds as many bytes per second as memcpy copies. Medians of the "
           "repetitions, the best repetition beside them; the shares are of memcpy's median in "
           "the same run." % min(len(r) for r in rates.values()), "",
           "| Kernel | Bytes, GB/s (median) | Bytes, GB/s (best) | Share of memcpy, bytes "
           "| Memory moved, GB/s (median) | Share of memcpy, memory moved |",
           "|---|---:|---:|---:|---:|---:|"]
    for name in sorted(kernels, key=lambda n: (n != "memcpy", kernels[n][0])):
        median, best = kernels[name]
        share = "%.2f" % (median / memcpy[0]) if memcpy else "-"
        moved_share = ("%.2f" % (moved[name] / moved["memcpy"])
                       if memcpy and moved.get("memcpy") else "-")
        out.append("| %s | %.2f | %.2f | %s | %.2f | %s |" % (
            name.replace("blend_", ""), median / 1e9, best / 1e9, share, moved[name] / 1e9,
            moved_share))
    return out, kernels


def read_series(folder):
    """compare.py's results in the order they ran, each with its checks and {name: candidate}."""
    numbers = sorted(int(f[len("series-"):-len(".json")]) for f in os.listdir(folder)
                     if f.startswith("series-") and f.endswith(".json"))
    all_series = []
    for n in numbers:
        with open(os.path.join(folder, "series-%d.json" % n)) as f:
            s = json.load(f)
        checks = os.path.join(folder, "series-%d.checks.txt" % n)
        s["checks"] = read_lines(checks) if os.path.exists(checks) else []
        s["by_name"] = {c["name"]: c for c in s["candidates"]}
        all_series.append(s)
    return all_series


def megabytes(kib):
    return "%.1f" % (kib * 1024 / 1e6) if kib is not None else "-"


def series_section(s):
    meta = s["meta"]
    base = s["baseline"]
    title = s["label"]
    if "main_bytes" in meta:
        title = "%s, %s: main image %.2f MB, secondary image %.2f MB" % (
            meta["size"], kind_text(meta), int(meta["main_bytes"]) / 1e6,
            int(meta["second_bytes"]) / 1e6)
    out = ["### " + title, "",
           "%d paired rounds%s. Ratios are against %s in the same round; \"%s again\" is the "
           "A/A control." % (
               s["rounds"], " after %d warm-up round%s" % (s["warmup"], "s" if s["warmup"] > 1
                                                            else "") if s["warmup"] else "",
               "cp of the main image" if base == BASELINE else base, base), "",
           "| Candidate | Time / %s (median of rounds) | Quartiles of the rounds "
           "| Fastest / fastest %s | Median time (s) | Peak memory (MB) |" % (base, base),
           "|---|---:|---:|---:|---:|---:|"]
    for c in sorted(s["candidates"], key=lambda c: c["median_ratio"]):
        name = c["name"] + (" (A/A control)" if c["name"] == base + " again" else "")
        out.append("| %s | %.2f | %.2f - %.2f | %.2f | %.4f | %s |" % (
            name, c["median_ratio"], c["q1"], c["q3"], c["min_ratio"], c["median_s"],
            megabytes(c["peak_kib"])))
    if s["checks"]:
        out += [""] + ["- %s" % line for line in s["checks"]]
    return out


def noise(s):
    """The A/A control of a series: its median ratio and the quartiles of its rounds."""
    c = s["by_name"][s["baseline"] + " again"]
    return "%.2f (%.2f - %.2f)" % (c["median_ratio"], c["q1"], c["q3"])


def figure(s, name, key="median_ratio"):
    c = s["by_name"].get(name)
    return c[key] if c else None


def targets_section(all_series, kernels):
    out = ["## Against the targets", "",
           "Each line: the median of the per-round ratios, then the ratio of the fastest runs, and "
           "the A/A control of the same series (cp against cp: the median of its per-round "
           "ratios and their quartiles), the noise of that line.", "",
           "| Target | Median of rounds | Fastest runs | A/A control |", "|---|---|---|---|"]
    for s in all_series:
        label = "%s, %s" % (s["meta"]["size"], kind_text(s["meta"]))
        if s["meta"]["size"] == "1 MB" and TOOL in s["by_name"]:
            out.append("| %s: tavlok at most 1.2 x cp | %.2f x | %.2f x | %s |" % (
                label, figure(s, TOOL), figure(s, TOOL, "min_ratio"), noise(s)))
    for s in all_series:
        if TOOL not in s["by_name"] or FLOOR not in s["by_name"]:
            continue
        label = "%s, %s" % (s["meta"]["size"], kind_text(s["meta"]))
        tool = s["by_name"][TOOL]
        floor = s["by_name"][FLOOR]
        out.append("| %s: tavlok within 1.10 x its whole-file floor | %.2f x | %.2f x | %s |" % (
            label, statistics.median(t / f for t, f in zip(tool["times"], floor["times"])),
            tool["min_s"] / floor["min_s"], noise(s)))
    for s in all_series:
        if s["meta"]["size"] != "100 MB" or TOOL not in s["by_name"]:
            continue
        label = "%s, %s" % (s["meta"]["size"], kind_text(s["meta"]))
        tool = s["by_name"][TOOL]
        suites = [s["by_name"][n] for n in ("ImageMagick", "GraphicsMagick") if n in s["by_name"]]
        per_round = [min(times) / t for t, *times in
                     zip(tool["times"], *(c["times"] for c in suites))]
        out.append("| %s: at least 6 x faster than the faster image suite | %.1f x | %.1f x "
                   "| %s |" % (label, statistics.median(per_round),
                                 min(c["min_s"] for c in suites) / tool["min_s"], noise(s)))
    memcpy = kernels.get("memcpy")
    candidates = [(rates[0], name) for name, rates in kernels.items() if name != "memcpy"]
    if memcpy and candidates:
        name = max(candidates)[1]
        median, best = kernels[name]
        out.append("| Kernel: at least 6 GB/s, or at least half of memcpy (blended bytes "
                   "against copied bytes, one process) | %s: %.2f GB/s, %.2f x memcpy "
                   "| %.2f GB/s, %.2f x memcpy | |" % (
                       name.replace("blend_", ""), median / 1e9, median / memcpy[0], best / 1e9,
                       best / memcpy[1]))
    for s in all_series:
        peak = s["by_name"][TOOL]["peak_kib"] if TOOL in s["by_name"] else None
        if peak is None or "main_bytes" not in s["meta"] or s["meta"]["kind"] not in KIND_TEXT:
            continue
        label = "%s, %s" % (s["meta"]["size"], kind_text(s["meta"]))
        beyond = peak * 1024 - int(s["meta"]["main_bytes"]) - int(s["meta"]["second_bytes"])
        note = ""
        if int(s["meta"]["main_bytes"]) < 2 << 20:
            note = " (a picture of 256 KiB to 2 MiB takes a whole 2 MiB huge page)"
        out.append("| %s: tavlok's peak memory at most both files + 4 MB | both files + %.1f MB%s "
                   "| | |" % (label, beyond / 1e6, note))
    return out


def start_line(all_series):
    for s in all_series:
        if START in s["by_name"]:
            c = s["by_name"][START]
            return ["Starting tavlok at all (its help screen, no files) takes %.2f x the time of "
                    "cp of a 1 MB file (median of rounds; %.4f s), and tavlok on the 1 MB pair "
                    "with the %s %.2f x." % (c["median_ratio"], c["median_s"],
                                             kind_text(s["meta"]), figure(s, TOOL))]
    return []


def pause_lines(all_series):
    """The 1 GB pair timed back to back and after a pause: each candidate's median ratio to cp
    and its median time, in both states."""
    pair = [s for s in all_series if "pause_s" in s["meta"]]
    if len(pair) != 2:
        return []
    back, paused = pair
    out = ["## Fresh memory: back to back and after a pause", "",
           "The 1 GB main picture with the logo, timed twice more as two series of %d rounds: "
           "back to back, and with a pause of %s s before every run (untimed, after the removal "
           "and the sync). A virtual machine that hands freed memory back to its host (free-page "
           "reporting) makes a program's fresh memory cost far more after a pause: tavlok and "
           "the whole-file floor take 1 GB of it for the main picture's buffer, cp and "
           "tavlok-batch a few MB. Which of the two cases a reader sees depends on the machine "
           "and on what ran just before." % (back["rounds"], paused["meta"]["pause_s"]), "",
           "| Candidate | Back to back: time / cp | Median time (s) | After a pause: time / cp "
           "| Median time (s) |", "|---|---:|---:|---:|---:|"]
    for c in back["candidates"]:
        other = paused["by_name"].get(c["name"])
        if other is None:
            continue
        out.append("| %s | %.2f (%.2f - %.2f) | %.3f | %.2f (%.2f - %.2f) | %.3f |" % (
            c["name"], c["median_ratio"], c["q1"], c["q3"], c["median_s"],
            other["median_ratio"], other["q1"], other["q3"], other["median_s"]))
    return out + [""]


def write_chart(all_series, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import matplotlib.ticker

    all_series = [s for s in all_series if s["meta"].get("kind") in KIND_TEXT]
    sizes = []
    for s in all_series:
        if s["meta"]["size"] not in sizes:
            sizes.append(s["meta"]["size"])
    names = [TOOL, "cat >", FLOOR] + list(PEERS) + [CONTROL]
    styles = {TOOL: dict(color="black", linewidth=2.5, marker="o"),
              "cat >": dict(color="grey", linestyle=":", marker="."),
              FLOOR: dict(color="grey", linestyle="--", marker="."),
              CONTROL: dict(color="silver", linestyle="-", marker="")}
    figure_, axes = plt.subplots(1, 2, figsize=(11, 4.6), sharey=True)
    for axis, kind in zip(axes, ("equal", "logo")):
        chosen = [s for s in all_series if s["meta"]["kind"] == kind]
        for name in names:
            points = [(sizes.index(s["meta"]["size"]), s["by_name"][name]["median_ratio"])
                      for s in chosen if name in s["by_name"]]
            if not points:
                continue
            xs, ys = zip(*points)
            label = name + (" (A/A control)" if name == CONTROL else "")
            axis.plot(xs, ys, label=label, **styles.get(name, dict(marker="o")))
        axis.set_xticks(range(len(sizes)))
        axis.set_xticklabels(sizes)
        axis.set_yscale("log")
        axis.yaxis.set_major_formatter(matplotlib.ticker.FormatStrFormatter("%g"))
        axis.yaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
        axis.set_title("main picture with an " + KIND_TEXT[kind] if kind == "equal"
                       else "main picture with a " + KIND_TEXT[kind])
        axis.set_xlabel("size of the main picture")
        axis.grid(True, which="both", axis="y", alpha=0.3)
    axes[0].set_ylabel("time / time of cp of the main picture\n(median of paired rounds)")
    axes[1].legend(loc="upper left", bbox_to_anchor=(1.02, 1.0), fontsize="small")
    figure_.tight_layout()
    figure_.savefig(path, dpi=90, metadata={"Software": None})
    plt.close(figure_)


def main(folder, chart):
    all_series = read_series(folder)
    kernel_lines, kernels = kernel_section(folder)
    out = machine_section(folder) + [""]
    out += targets_section(all_series, kernels) + [""]
    out += start_line(all_series) + [""]
    out += kernel_lines + [""]
    out += pause_lines(all_series)
    out += ["## Whole runs", ""]
    for s in all_series:
        out += series_section(s) + [""]
    print("\n".join(out).rstrip())
    if chart:
        write_chart(all_series, chart)


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2] if len(sys.argv) == 3 else None)
