"""Turns the measurements of batch_series.sh into its section of docs/benchmarks.md and a chart.

    summarise_batch.py RESULTS_FOLDER [CHART.png]

RESULTS_FOLDER holds machine.txt ("key<TAB>value" lines, in order), per set N (from 1, in the
order they ran) series-N.json, bench/compare.py's result with the meta keys set (such as
"1 MB"), photos, photo_bytes and filesystem ("page cache", or "XFS (reflink)"), and
series-N.checks.txt (free-form lines), read as summarise_benchmarks.py reads its own; the meta
key group says which candidates a set has ("full", "start-up" or "thumbnails"); reflink.txt, the
reason why there are no reflink sets, when there are none; and syscalls.txt
("candidate<TAB>photos<TAB>calls" lines) with strace's tables syscalls-CANDIDATE-PHOTOS.txt,
when strace counted the system calls.
Writes the Markdown to standard output and, given CHART.png, the chart of every candidate's
median time over its set's baseline.

Every ratio between two candidates is paired: the median over the rounds of the one's time over
the other's in the same round, beside the ratio of their fastest runs. A set of several
repetitions (compare.py --repetitions) gives each as the median over its repetitions and their
range, and a target counts as met only where the whole range meets it.
"""
import os
import sys
import textwrap

from compare import candidate_spread, fastest_spread, paired_spread, range_met, with_range
from summarise_benchmarks import conditions_text, megabytes, read_lines, read_series, noise
from summarise_benchmarks import repetitions_text

BATCH = "tavlok-batch"
BATCH_ONE = "tavlok-batch, 1 thread"
CP = "cp"
CP_PARALLEL = "cp, parallel"
CP_NAMED = "cp, named when whole"
XARGS = "xargs recipe"
CP_NEVER = "cp --reflink=never"
MEMORY_LIMIT_MB = 64
COMMANDS = [
    ("cp", "`cp photos/*.bmp marked/` (in the start-up and thumbnail sets without a shell: "
           "`cp photos/photo-1.bmp ... marked/`)"),
    ("cp, parallel", "`xargs -0 -P N -n K cp -t marked < list`: N = one per processor, K photos "
                     "each, K = photos / N rounded up"),
    ("cp, named when whole", "`tavlok_named_copy marked list` (`bench/named_copy.cpp`, in the "
                             "thumbnail set): cp's in-kernel copy of each photo into a file "
                             "without a name, named only once whole, as tavlok-batch names its "
                             "results; nothing blended, judged or recorded"),
    ("tavlok-batch", "`tavlok-batch -s logo.bmp -o marked -0 list`, one thread per processor"),
    ("tavlok-batch, 1 thread", "`tavlok-batch -j 1 -s logo.bmp -o marked -0 list`"),
    ("tavlok-batch, no work", "`tavlok-batch --version`: what starting the process costs"),
    ("xargs recipe", "the batch guide's xargs recipe: one tavlok per photo, one per processor at a time"),
    ("parallel recipe", "the batch guide's GNU parallel recipe: the same through parallel"),
    ("cp --reflink=never", "`cp --reflink=never photos/*.bmp marked/` (on XFS): every byte copied"),
    ("cp --reflink=always", "`cp --reflink=always photos/*.bmp marked/` (on XFS): every extent "
                            "shared, nothing copied"),
]


def paired(result, name, over):
    """The median of the per-round ratios of `name` over `over` and the ratio of their fastest
    runs, each as (median, lowest, highest) over the repetitions."""
    a, b = result["by_name"][name]["times"], result["by_name"][over]["times"]
    return paired_spread(result, a, b), fastest_spread(result, a, b)


def set_title(result):
    meta = result["meta"]
    size = int(meta["photo_bytes"]) / 1e6
    where = " on XFS" if meta["filesystem"].startswith("XFS") else ""
    photos = "1 photo" if meta["photos"] == "1" else "%s photos" % meta["photos"]
    if meta.get("group") == "start-up":
        return "%s of %s a batch (%.1f MB each)" % (photos, meta["set"], size)
    return "%s of %s%s (%.1f MB each)" % (photos, meta["set"], where, size)


def set_table(result):
    baseline = result["baseline"]
    several = result.get("repetitions", 1) > 1
    out = ["### %s" % set_title(result), "",
           "%s; times over %s's in the same round.%s%s" % (
               repetitions_text(result), baseline,
               " Ratios: the median over the repetitions and, in brackets, their range; the "
               "quartiles are those of all rounds." if several else "",
               conditions_text(result)),
           "",
           "| Candidate | Median ratio | q1 .. q3 | Fastest over fastest | Median time | "
           "Peak memory (MB) |",
           "|---|---:|---:|---:|---:|---:|"]
    for c in result["candidates"]:
        out.append("| %s | %s | %.2f .. %.2f | %s | %.3f s | %s |" % (
            c["name"], with_range(candidate_spread(c)), c["q1"], c["q3"],
            with_range(candidate_spread(c, "min_ratio")), c["median_s"],
            megabytes(c.get("peak_kib"))))
    out += [""] + result["checks"]
    return out


def target_rows(sets):
    rows = []

    def row(text, median, fastest, met):
        rows.append("| %s | %s | %s | %s |" % (text, median, fastest, "yes" if met else "no"))

    def paired_row(text, result, name, over, limit, at_most=True, unit="x"):
        median, fastest = paired(result, name, over)
        row(text, "%s %s" % (with_range(median), unit), "%s %s" % (with_range(fastest), unit),
            range_met(median, limit, at_most))

    for result in sets:
        names = result["by_name"]
        label = result["meta"]["set"]
        on_xfs = result["meta"]["filesystem"].startswith("XFS")
        group = result["meta"].get("group", "full")
        if group == "start-up":
            label = set_title(result).split(" (")[0]
            limit = 1.1 if result["meta"]["photos"] == "1" else 1.2
            for name in (BATCH_ONE, BATCH):
                paired_row("%s: %s at most %.1f x cp" % (label, name, limit), result, name, CP,
                           limit)
            continue
        one_thread_limit = 1.1 if group == "thumbnails" else 1.2
        if not on_xfs:
            if BATCH in names and CP_PARALLEL in names:
                paired_row("%s: tavlok-batch within 1.2 x a parallel cp" % label, result, BATCH,
                           CP_PARALLEL, 1.2)
            if label == "1 MB" and BATCH in names and XARGS in names:
                paired_row("1 MB: tavlok-batch at least 2 x faster than the xargs recipe", result,
                           XARGS, BATCH, 2, at_most=False, unit="x faster")
            if BATCH_ONE in names and CP in names:
                paired_row("%s: tavlok-batch on 1 thread within %.1f x cp" % (
                    label, one_thread_limit), result, BATCH_ONE, CP, one_thread_limit)
            if label == "1 GB" and BATCH in names:
                peaks = [names[n].get("peak_kib") for n in (BATCH, BATCH_ONE) if n in names]
                peaks = [p for p in peaks if p is not None]
                if peaks:
                    worst = max(peaks) * 1024 / 1e6
                    row("1 GB: tavlok-batch's peak memory under %d MB" % MEMORY_LIMIT_MB,
                        "%.1f MB" % worst, "-", worst < MEMORY_LIMIT_MB)
        elif BATCH in names and CP_NEVER in names:
            for name in (BATCH, BATCH_ONE):
                median, fastest = paired(result, name, CP_NEVER)
                row("%s on XFS: %s faster than cp --reflink=never" % (label, name),
                    with_range(median) + " x", with_range(fastest) + " x", median[2] < 1)
    return rows


def floor_lines(sets):
    """What the promise of never a partial result costs, and what the batch adds to it."""
    out = []
    for result in sets:
        names = result["by_name"]
        if CP_NAMED not in names or BATCH_ONE not in names:
            continue
        named = with_range(paired(result, CP_NAMED, CP)[0])
        batch = with_range(paired(result, BATCH_ONE, CP_NAMED)[0])
        out += textwrap.wrap(
            "On the %s photos of %s, cp's copy named only once whole took %s x cp's time: "
            "the naming costs no more than cp's own calls around its copy. tavlok-batch on 1 "
            "thread took %s x that floor's time; what it adds is its own work a photo: the "
            "blend of the logo's lit bytes, read into its buffer and written from it, the walk's "
            "stat, the fstat after the stream that tells whether the photo changed, and the "
            "fstat of the result and the line of the -k record." % (
                result["meta"]["photos"], result["meta"]["set"], named, batch),
            width=100, break_on_hyphens=False) + [""]
    return out


def noise_rows(sets):
    rows = []
    for result in sets:
        if result["baseline"] + " again" in result["by_name"]:
            rows.append("| %s | %s |" % (set_title(result), noise(result)))
    return rows


def write_chart(sets, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    matplotlib.rcParams["svg.hashsalt"] = "tavlok"
    names = []
    for result in sets:
        for c in result["candidates"]:
            if c["name"] not in names and not c["name"].endswith(" again"):
                names.append(c["name"])
    figure, axes = plt.subplots(figsize=(10, 4.8), dpi=100)
    width = 0.8 / len(names)
    for k, name in enumerate(names):
        xs, ys, low, high = [], [], [], []
        for i, result in enumerate(sets):
            c = result["by_name"].get(name)
            if c is not None:
                median, lowest, highest = candidate_spread(c)
                xs.append(i - 0.4 + width * (k + 0.5))
                ys.append(median)
                low.append(median - lowest)
                high.append(highest - median)
        # The whisker of each bar: the range over the repetitions.
        axes.bar(xs, ys, width, yerr=[low, high], capsize=2, label=name)
    axes.axhline(1, color="black", linewidth=0.8)
    axes.set_yscale("log")
    axes.set_xticks(range(len(sets)))
    axes.set_xticklabels(["%s\n(over %s)" % (set_title(r).split(" (")[0], r["baseline"])
                          for r in sets], fontsize=8)
    axes.set_ylabel("median time over the baseline's (log scale;\nwhiskers: range over "
                    "repetitions)")
    axes.legend(fontsize=8, ncol=2)
    figure.tight_layout()
    figure.savefig(path, metadata={"Software": None})


def read_calls(folder, name, photos):
    """{system call: count} from strace's table syscalls-NAME-PHOTOS.txt."""
    calls = {}
    for line in read_lines(os.path.join(folder, "syscalls-%s-%d.txt" % (name, photos))):
        fields = line.split()
        if len(fields) >= 5 and fields[0][0].isdigit() and fields[-1] != "total":
            calls[fields[-1]] = int(fields[3])
    return calls


def system_call_lines(folder):
    """The system calls one more photo costs, tavlok-batch -j 1 beside cp, and the target row."""
    path = os.path.join(folder, "syscalls.txt")
    if not os.path.exists(path):
        return [], []
    totals = {}
    for line in read_lines(path):
        name, photos, calls = line.split("\t")
        totals[(name, int(photos))] = int(calls)
    per_photo = {name: (totals[(name, 1000)] - totals[(name, 1)]) / 999
                 for name in ("tavlok-batch", "cp")}
    met = per_photo["tavlok-batch"] <= per_photo["cp"] + 3
    target = ["| 64 KB: tavlok-batch's system calls per photo at most cp's + 3 | %.1f (cp: %.1f) "
              "| - | %s |" % (per_photo["tavlok-batch"], per_photo["cp"], "yes" if met else "no")]
    by_name = {}
    for name in ("tavlok-batch", "cp"):
        one, many = read_calls(folder, name, 1), read_calls(folder, name, 1000)
        for call in set(one) | set(many):
            by_name.setdefault(call, {})[name] = (many.get(call, 0) - one.get(call, 0)) / 999
    out = ["### System calls per photo", ""]
    out += textwrap.wrap(
        "Counted by `strace -c -f` in this run: tavlok-batch -j 1 and cp (through xargs) on 1 and "
        "on 1,000 photos of the thumbnail set; the difference over 999 is what one more photo "
        "costs, the start of the process left out. tavlok-batch: %.1f calls a photo, cp: %.1f."
        % (per_photo["tavlok-batch"], per_photo["cp"]), width=100)
    out += ["", "| System call | tavlok-batch, 1 thread | cp |", "|---|---:|---:|"]
    for call in sorted(by_name, key=lambda c: -max(by_name[c].values())):
        counts = by_name[call]
        if max(counts.values()) < 0.5:
            continue
        out.append("| %s | %.1f | %.1f |" % (call, counts.get("tavlok-batch", 0),
                                             counts.get("cp", 0)))
    return target, out + [""]


# How tavlok-batch's work is laid out on ext4, and why; the figures are in the tables of the run.
WHERE_THE_TIME_GOES = [
    "On ext4 (no shared extents) every byte of a result is copied by the kernel into new pages of "
    "the page cache, for cp as for tavlok-batch: that copy is most of both programs' time. "
    "tavlok-batch's own part is the rows the logo covers, which it reads into its buffer, "
    "blends and writes; the rest goes by copy_file_range, as cp copies everything. A black "
    "byte of the logo leaves the photo's byte as it is: in a batch of more than one photo the "
    "logo's black parts are found once (where each row's first and last lit byte are, and its "
    "last lit row), and the blend passes over them without looking at them. The benchmark's "
    "logo, a ring and a bar on black, is lit in a fifth of the corner a thumbnail takes.",
    "From 8 photos a thread on, each thread's buffer is as large as the largest photo, at most "
    "2 MiB, and it and the logo take huge pages (from 256 KiB on), into which reads from the "
    "page cache cost less than into small pages. A smaller batch takes small pages and a "
    "buffer of at most 64 KiB: each fresh 4 KiB page costs a fault the first time it is "
    "written (about 2 us on this virtual machine, which hands freed memory back to its host), "
    "about what a read and a write of 64 KiB cost beyond their copies, and a fresh huge page "
    "after a pause costs more than cp's whole copy of a 1 MB photo. A single worker (one photo, "
    "or -j 1) starts on the main thread's processor and may move from there: waking an idle "
    "processor for it, and the main thread's again at its end, took about a tenth of the time "
    "of a batch of one 1 MB photo. The in-kernel copy starts on a 64 KiB boundary, so that "
    "ext4 gives the result large pages in memory as it gives cp's. The program carries its C++ "
    "runtime in itself (loading and binding the shared one took about as long as copying a "
    "1 MB photo), and the imaging libraries of --convert are a module loaded only when a "
    "picture is decoded: \"tavlok-batch, no work\" in the set of one photo a batch shows what "
    "starting the process costs.",
    "Per photo tavlok-batch asks nothing twice (the table below). The walk's stat of a name "
    "given says that it is a regular file, so it is opened without a second stat to keep a "
    "FIFO unopened; one fstat gives the stamp, the kind and the length the judgement takes; "
    "the header comes in one read with the photo's first 64 KiB, which the stream then takes "
    "from the buffer; the results already in the output folder are found in one listing of it "
    "where many results go straight into it and its filesystem finds a name only as it is "
    "spelt, instead of a stat of each result's name; "
    "the rows are read at their offsets (pread), so nothing seeks; O_NONBLOCK "
    "stays on a regular file, whose reads Linux never holds for it. The result is a file "
    "without a name (O_TMPFILE); on a filesystem whose close writes nothing back and so "
    "reports no error of the writes (ext4, XFS, Btrfs, tmpfs, F2FS) it gets its final name at "
    "once, by linkat through its descriptor (Linux 6.10 on; /proc before), and is closed "
    "after; elsewhere, or where a file has that name, it is closed under a temporary name "
    "and renamed. Beyond cp's calls it makes the fstat after the stream that tells whether "
    "the photo changed, the fstat of the result and the line of the -k record; cp's fadvise "
    "and its ioctl for a shared copy it does not make.",
]


def main(argv):
    folder = argv[1]
    sets = read_series(folder)
    machine = [line.split("\t", 1) for line in read_lines(os.path.join(folder, "machine.txt"))]
    out = ["## Batch: tavlok-batch on a folder of photos", ""]
    out += textwrap.wrap(
        "Written by `bench/batch_series.sh`, which `run_benchmarks.sh` runs after its own "
        "series; run it alone to measure only these. Each set is a folder `photos/` of "
        "copies of one `tavlok_sample photo` (odd widths) and a small logo "
        "(`tavlok_sample logo 401 301`): batches of 1, 10 and 100 photos of 1 MB, as scripts "
        "that call tavlok-batch for a few photos at a time make them (the start-up sets), 3,000 "
        "thumbnails of 64 KB, and 300 photos of 1 MB, 40 of 36 MB and 4 of 1 GB; every "
        "candidate writes `marked/NAME` for each photo "
        "into the page cache, in paired rounds through `bench/compare.py` (a new random order "
        "every round, `marked/` emptied and a sync before each run). The baseline is `cp` of "
        "the same photos; on XFS it is `cp --reflink=never`. Ratios between two candidates are "
        "paired too: the median over the rounds of the one's time over the other's in the "
        "same round, beside the ratio of their fastest runs. Peak memory is the largest "
        "resident set of a single process, from one more run under GNU time (for the recipes, "
        "of one of their tavlok runs). The machine is shared: other engineers' builds, tests "
        "and benchmarks run beside it, so the figures are ratios of runs made side by side in "
        "one round, and the A/A control below shows how far that moves each set's figures; the "
        "1 GB sets have the fewest rounds and the most noise. Every set is run several whole "
        "times (BENCH_REPETITIONS; the table below says how many), each repetition with its "
        "own warm-up and shuffled rounds, and every figure is the median over the repetitions "
        "with their range in brackets; a target is met only where the whole range meets it. "
        "\"cp, parallel\", tavlok-batch without -j and the recipes run one process or thread "
        "per processor: their figures depend on how many processors the run may use (the "
        "table below gives their number and list), those of cp and of tavlok-batch on 1 "
        "thread hardly.",
        width=100, break_on_hyphens=False)
    out += ["", "| Name | Command |", "|---|---|"]
    out += ["| %s | %s |" % pair for pair in COMMANDS]
    out += ["", "| | |", "|---|---|"] + ["| %s | %s |" % (k, v) for k, v in machine]
    out += ["", "### Against the targets", "",
            "| Target | Median of paired ratios | Fastest runs | Met |", "|---|---|---|---|"]
    call_target, call_lines = system_call_lines(folder)
    out += target_rows(sets) + call_target
    several = any(r.get("repetitions", 1) > 1 for r in sets)
    out += [""] + textwrap.wrap(
        "The A/A control, the baseline timed twice in every round: how far two runs of one "
        "command differ here, the noise of every ratio of its set%s." % (
            " (its median over the repetitions, their range in brackets); a target is met only "
            "where the whole range of its figure meets it" if several else
            " (its median ratio, the quartiles of its rounds in brackets)"), width=100)
    out += ["", "| Set | A/A control |", "|---|---:|"]
    out += noise_rows(sets)
    out += ["", "### Where tavlok-batch's time goes on ext4", ""]
    for paragraph in WHERE_THE_TIME_GOES:
        out += textwrap.wrap(paragraph, width=100, break_on_hyphens=False) + [""]
    out += floor_lines(sets)
    out += call_lines
    out.pop()
    if len(argv) > 2:
        write_chart(sets, argv[2])
        out += ["", "![Median time of each candidate over its set's baseline]"
                "(images/batch-benchmarks.png)"]
    reflink = os.path.join(folder, "reflink.txt")
    if os.path.exists(reflink):
        out += ["", "No reflink sets were run: %s." % " ".join(read_lines(reflink))]
    for result in sets:
        out += [""] + set_table(result)
    print("\n".join(out))


if __name__ == "__main__":
    main(sys.argv)
