"""Turns the measurements of run_benchmarks.sh into Markdown and a chart.

    summarise_benchmarks.py RESULTS_FOLDER [CHART.png]

RESULTS_FOLDER holds machine.txt ("key<TAB>value" lines, in order), kernels.json (Google
Benchmark's JSON output with repetitions; kernels-2.json and on from more processes of it) and,
per series N (from 1, in the order they ran), series-N.json, bench/compare.py's result, and optionally series-N.checks.txt (free-form lines).
A series of image pairs has the meta keys size (such as "100 MB"), kind ("equal" or "logo"),
main_bytes and second_bytes; any other series (of batch runs, say) needs only size and kind and
gets its table under its label, outside the chart and the targets.
A series of several repetitions (compare.py --repetitions) gives every figure as the median over
its repetitions and their range, and a target counts as met only where the whole range meets it.
Writes the Markdown to standard output and, given CHART.png, the chart of every candidate's
median time over cp's per size and kind of secondary.
"""
import json
import os
import statistics
import sys

from compare import (candidate_spread, conditions_line, fastest_spread, paired_spread,
                     range_met, spread, with_range)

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


def read_kernel_runs(folder):
    """Per process of the kernel benchmark (kernels.json, then kernels-2.json and on):
    {benchmark: (median, best) bytes per second, median memory moved per second}."""
    names = ["kernels.json"] + sorted(
        (f for f in os.listdir(folder) if f.startswith("kernels-") and f.endswith(".json")),
        key=lambda f: int(f[len("kernels-"):-len(".json")]))
    runs = []
    for name in names:
        with open(os.path.join(folder, name)) as f:
            report = json.load(f)
        rates = {}
        traffic = {}
        for b in report["benchmarks"]:
            if b.get("run_type") == "iteration":
                bench = b["run_name"].split("/")[0]
                rates.setdefault(bench, []).append(b["bytes_per_second"])
                traffic.setdefault(bench, []).append(b.get("read_bytes", 0) +
                                                     b.get("written_bytes", 0))
        runs.append({bench: (statistics.median(r), max(r), statistics.median(traffic[bench]))
                     for bench, r in rates.items()})
    return runs, min(len(r) for r in rates.values())


def kernel_section(folder):
    """The kernel table, and the runs of read_kernel_runs."""
    runs, repetitions = read_kernel_runs(folder)
    several = len(runs) > 1

    def over_runs(value):
        """A figure of every process: bare for one, median and range over several."""
        values = [value(run) for run in runs]
        return with_range(spread(values)) if several else "%.2f" % values[0]

    first = runs[0]
    has_memcpy = all("memcpy" in run for run in runs)
    out = ["## Blend kernels", "",
           "Measured in %s (`tavlok_bench_kernels`, Google Benchmark): 64 MiB of "
           "pseudo-random main and secondary bytes, blended in place, and memcpy of 64 MiB "
           "between two other buffers, %d repetitions of each, interleaved at random. What each "
           "side counts: \"bytes\" are the blended bytes of a kernel and the copied bytes of "
           "memcpy; \"memory moved\" is what each reads and writes, three bytes per blended "
           "byte (the main and the secondary byte read, the main byte written) and two per "
           "copied byte (one read, one written). So a kernel that moves memory as fast as "
           "memcpy blends two thirds as many bytes per second as memcpy copies. Medians of the "
           "repetitions, the best repetition beside them; the shares are of memcpy's median in "
           "the same %s.%s" % (
               "%d processes, one after another" % len(runs) if several else "one process",
               repetitions, "process" if several else "run",
               " Each figure is the median over the processes and, in brackets, their range."
               if several else ""), "",
           "| Kernel | Bytes, GB/s (median) | Bytes, GB/s (best) | Share of memcpy, bytes "
           "| Memory moved, GB/s (median) | Share of memcpy, memory moved |",
           "|---|---:|---:|---:|---:|---:|"]
    for name in sorted(first, key=lambda n: (n != "memcpy", first[n][0])):
        share = over_runs(lambda r: r[name][0] / r["memcpy"][0]) if has_memcpy else "-"
        moved_share = (over_runs(lambda r: r[name][2] / r["memcpy"][2])
                       if has_memcpy and first["memcpy"][2] else "-")
        out.append("| %s | %s | %s | %s | %s | %s |" % (
            name.replace("blend_", ""), over_runs(lambda r: r[name][0] / 1e9),
            over_runs(lambda r: r[name][1] / 1e9), share, over_runs(lambda r: r[name][2] / 1e9),
            moved_share))
    return out, runs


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


def repetitions_text(s):
    """How a series was run: "3 repetitions of 10 paired rounds after 1 warm-up round each"."""
    n = s.get("repetitions", 1)
    warmup = ""
    if s["warmup"]:
        warmup = " after %d warm-up round%s" % (s["warmup"], "s" if s["warmup"] > 1 else "")
        if n > 1:
            warmup += " each"
    if n == 1:
        return "%d paired rounds%s" % (s["rounds"], warmup)
    return "%d repetitions of %d paired rounds%s" % (n, s["rounds"], warmup)


def conditions_text(s):
    """The processors, the filesystem and the load of a series, where compare.py kept them."""
    if "conditions" not in s:
        return ""
    return " Conditions: %s." % conditions_line(s["conditions"])


def series_section(s):
    meta = s["meta"]
    base = s["baseline"]
    title = s["label"]
    if "main_bytes" in meta:
        title = "%s, %s: main image %.2f MB, secondary image %.2f MB" % (
            meta["size"], kind_text(meta), int(meta["main_bytes"]) / 1e6,
            int(meta["second_bytes"]) / 1e6)
    several = s.get("repetitions", 1) > 1
    out = ["### " + title, "",
           "%s. Ratios are against %s in the same round; \"%s again\" is the A/A control.%s%s" % (
               repetitions_text(s), "cp of the main image" if base == BASELINE else base, base,
               " The ratios are the median over the repetitions and, in brackets, their range; "
               "the quartiles are those of all rounds." if several else "",
               conditions_text(s)), "",
           "| Candidate | Time / %s (median of %s) | Quartiles of the rounds "
           "| Fastest / fastest %s | Median time (s) | Peak memory (MB) |" % (
               base, "repetitions" if several else "rounds", base),
           "|---|---:|---:|---:|---:|---:|"]
    for c in sorted(s["candidates"], key=lambda c: c["median_ratio"]):
        name = c["name"] + (" (A/A control)" if c["name"] == base + " again" else "")
        out.append("| %s | %s | %.2f - %.2f | %s | %.4f | %s |" % (
            name, with_range(candidate_spread(c)), c["q1"], c["q3"],
            with_range(candidate_spread(c, "min_ratio")), c["median_s"],
            megabytes(c["peak_kib"])))
    if s["checks"]:
        out += [""] + ["- %s" % line for line in s["checks"]]
    return out


def noise(s):
    """The A/A control of a series: with repetitions its median over them and their range, or
    else its median ratio and the quartiles of its rounds."""
    c = s["by_name"][s["baseline"] + " again"]
    if s.get("repetitions", 1) > 1:
        return with_range(candidate_spread(c))
    return "%.2f (%.2f - %.2f)" % (c["median_ratio"], c["q1"], c["q3"])


def targets_section(all_series, kernel_runs):
    several = any(s.get("repetitions", 1) > 1 for s in all_series)
    out = ["## Against the targets", ""]
    if several:
        out += ["Each line: the median over the repetitions of the per-round ratios' median, in "
                "brackets the range over the repetitions (the lowest and the highest "
                "repetition's figure), then the same of the ratio of the fastest runs, and the "
                "A/A control of the same series (cp against cp, its median and range over the "
                "repetitions), the noise of that line. A target is met only where the whole "
                "range meets it.", ""]
    else:
        out += ["Each line: the median of the per-round ratios, then the ratio of the fastest "
                "runs, and the A/A control of the same series (cp against cp: the median of its "
                "per-round ratios and their quartiles), the noise of that line.", ""]
    out += ["| Target | %s | Fastest runs | A/A control | Met |" % (
                "Median (range over repetitions)" if several else "Median of rounds"),
            "|---|---|---|---|---|"]

    def row(text, median, fastest, control, met):
        out.append("| %s | %s | %s | %s | %s |" % (text, median, fastest, control,
                                                   "yes" if met else "no"))

    for s in all_series:
        label = "%s, %s" % (s["meta"]["size"], kind_text(s["meta"]))
        if s["meta"]["size"] == "1 MB" and TOOL in s["by_name"]:
            tool = s["by_name"][TOOL]
            row("%s: tavlok at most 1.2 x cp" % label, with_range(candidate_spread(tool)) + " x",
                with_range(candidate_spread(tool, "min_ratio")) + " x", noise(s),
                range_met(candidate_spread(tool), 1.2))
    for s in all_series:
        if TOOL not in s["by_name"] or FLOOR not in s["by_name"]:
            continue
        label = "%s, %s" % (s["meta"]["size"], kind_text(s["meta"]))
        tool = s["by_name"][TOOL]["times"]
        floor = s["by_name"][FLOOR]["times"]
        median = paired_spread(s, tool, floor)
        row("%s: tavlok within 1.10 x its whole-file floor" % label, with_range(median) + " x",
            with_range(fastest_spread(s, tool, floor)) + " x", noise(s), range_met(median, 1.10))
    for s in all_series:
        if s["meta"]["size"] != "100 MB" or TOOL not in s["by_name"]:
            continue
        label = "%s, %s" % (s["meta"]["size"], kind_text(s["meta"]))
        tool = s["by_name"][TOOL]["times"]
        suites = [s["by_name"][n]["times"] for n in ("ImageMagick", "GraphicsMagick")
                  if n in s["by_name"]]
        faster = [min(times) for times in zip(*suites)]
        median = paired_spread(s, faster, tool)
        row("%s: at least 6 x faster than the faster image suite" % label,
            with_range(median, 1) + " x", with_range(fastest_spread(s, faster, tool), 1) + " x",
            noise(s), range_met(median, 6, at_most=False))
    if kernel_runs and all("memcpy" in run for run in kernel_runs):
        first = kernel_runs[0]
        name = max((first[n][0], n) for n in first if n != "memcpy")[1]
        rate = spread([run[name][0] / 1e9 for run in kernel_runs])
        share = spread([run[name][0] / run["memcpy"][0] for run in kernel_runs])
        best = spread([run[name][1] / 1e9 for run in kernel_runs])
        best_share = spread([run[name][1] / run["memcpy"][1] for run in kernel_runs])
        row("Kernel: at least 6 GB/s, or at least half of memcpy (blended bytes against copied "
            "bytes, one process)", "%s: %s GB/s, %s x memcpy" % (
                name.replace("blend_", ""), with_range(rate), with_range(share)),
            "%s GB/s, %s x memcpy" % (with_range(best), with_range(best_share)), "",
            all(run[name][0] >= 6e9 or run[name][0] >= run["memcpy"][0] / 2
                for run in kernel_runs))
    for s in all_series:
        peak = s["by_name"][TOOL]["peak_kib"] if TOOL in s["by_name"] else None
        if peak is None or "main_bytes" not in s["meta"] or s["meta"]["kind"] not in KIND_TEXT:
            continue
        label = "%s, %s" % (s["meta"]["size"], kind_text(s["meta"]))
        beyond = peak * 1024 - int(s["meta"]["main_bytes"]) - int(s["meta"]["second_bytes"])
        note = ""
        if int(s["meta"]["main_bytes"]) < 2 << 20:
            note = " (a picture of 256 KiB to 2 MiB takes a whole 2 MiB huge page)"
        row("%s: tavlok's peak memory at most both files + 4 MB" % label,
            "both files + %.1f MB%s" % (beyond / 1e6, note), "", "", beyond <= 4e6)
    return out


def start_line(all_series):
    for s in all_series:
        if START in s["by_name"]:
            c = s["by_name"][START]
            return ["Starting tavlok at all (its help screen, no files) takes %s x the time of "
                    "cp of a 1 MB file (median of %s; %.4f s), and tavlok on the 1 MB pair "
                    "with the %s %s x." % (
                        with_range(candidate_spread(c)),
                        "repetitions, their range in brackets" if s.get("repetitions", 1) > 1
                        else "rounds", c["median_s"], kind_text(s["meta"]),
                        with_range(candidate_spread(s["by_name"][TOOL])))]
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
    several = back.get("repetitions", 1) > 1
    if several:
        out[2] = out[2].replace("two series of %d rounds" % back["rounds"],
                                "two series of %s" % repetitions_text(back))
        out[2] += (" Ratios: the median over the repetitions and, in brackets, their range.")
    for c in back["candidates"]:
        other = paused["by_name"].get(c["name"])
        if other is None:
            continue
        if several:
            ratios = [with_range(candidate_spread(x)) for x in (c, other)]
        else:
            ratios = ["%.2f (%.2f - %.2f)" % (x["median_ratio"], x["q1"], x["q3"])
                      for x in (c, other)]
        out.append("| %s | %s | %.3f | %s | %.3f |" % (
            c["name"], ratios[0], c["median_s"], ratios[1], other["median_s"]))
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
            points = [(sizes.index(s["meta"]["size"]), candidate_spread(s["by_name"][name]))
                      for s in chosen if name in s["by_name"]]
            if not points:
                continue
            xs = [x for x, _ in points]
            ys = [median for _, (median, _, _) in points]
            # The range over the repetitions, as a bar through each point.
            errors = [[median - low for _, (median, low, _) in points],
                      [high - median for _, (median, _, high) in points]]
            label = name + (" (A/A control)" if name == CONTROL else "")
            style = dict(marker="o")
            style.update(styles.get(name, {}))
            axis.errorbar(xs, ys, yerr=errors, label=label, capsize=3, **style)
        axis.set_xticks(range(len(sizes)))
        axis.set_xticklabels(sizes)
        axis.set_yscale("log")
        axis.yaxis.set_major_formatter(matplotlib.ticker.FormatStrFormatter("%g"))
        axis.yaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
        axis.set_title("main picture with an " + KIND_TEXT[kind] if kind == "equal"
                       else "main picture with a " + KIND_TEXT[kind])
        axis.set_xlabel("size of the main picture")
        axis.grid(True, which="both", axis="y", alpha=0.3)
    axes[0].set_ylabel("time / time of cp of the main picture\n(median of paired rounds; bars: "
                       "range over repetitions)")
    axes[1].legend(loc="upper left", bbox_to_anchor=(1.02, 1.0), fontsize="small")
    figure_.tight_layout()
    figure_.savefig(path, dpi=90, metadata={"Software": None})
    plt.close(figure_)


def main(folder, chart):
    all_series = read_series(folder)
    kernel_lines, kernel_runs = kernel_section(folder)
    out = machine_section(folder) + [""]
    out += targets_section(all_series, kernel_runs) + [""]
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
