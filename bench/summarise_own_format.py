"""The own-format section of docs/benchmarks.md from bench/own_format_series.sh's results.

    summarise_own_format.py DIR

DIR holds compare.py's JSON own-EXT.json (jpg, png, webp, tif), the results' and the photos'
bytes sizes-EXT.json, and the peak memory memory.json. Prints the section's Markdown on standard
output.
"""
import json
import os
import sys

from compare import candidate_spread, conditions_line, paired_spread, with_range
from summarise_convert import describe, load

JPEG_ROWS = [
    ("tavlok-batch", "tavlok-batch --convert, %(jobs)s threads (baseline)"),
    ("tavlok-batch -j 1", "tavlok-batch --convert -j 1"),
    ("jpegtran", "jpegtran -copy all, %(jobs)s at a time"),
    ("jpegtran, one at a time", "jpegtran -copy all, one at a time"),
    ("composite", "ImageMagick composite, %(jobs)s at a time, quality 90"),
    ("gm composite", "GraphicsMagick gm composite, %(jobs)s at a time, quality 90"),
    ("vips", "vips composite2, %(jobs)s at a time, Q=90"),
    ("tavlok-batch again", "tavlok-batch again (A/A control)"),
]
OTHER_SETS = ("png", "webp", "tif")
OTHER_ROWS = [
    ("tavlok-batch", "tavlok-batch --convert, %(jobs)s threads (baseline)"),
    ("floor", "the format's own tools, decode and encode, %(jobs)s at a time"),
    ("composite", "ImageMagick composite, %(jobs)s at a time"),
    ("vips", "vips composite2, %(jobs)s at a time"),
    ("tavlok-batch again", "tavlok-batch again (A/A control)"),
]
FLOORS = {"png": "pngtopnm | pnmtopng", "webp": "dwebp to PAM, cwebp -q 90", "tif": "tiffcp"}


def load_figures(folder, name):
    """A JSON file of plain figures (sizes, memory), or None."""
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f)


def ratio(candidate, key="median_ratio"):
    return with_range(candidate_spread(candidate, key))


def time_cell(result, name):
    c = result["by_name"][name]
    if name == result["baseline"]:
        return "1.00 (%.2f s)" % c["median_s"]
    return ratio(c)


def size_cell(sizes, name):
    if sizes is None or name not in sizes:
        return "-"
    return "%.3f" % (sizes[name] / sizes["photos"])


def between(result, name, over):
    """The paired ratio of candidate `name`'s times over `over`'s, round by round."""
    a, b = result["by_name"][name]["times"], result["by_name"][over]["times"]
    return with_range(paired_spread(result, a, b))


def jpeg_table(folder):
    result = load(folder, "own-jpg.json")
    if result is None:
        return []
    sizes = load_figures(folder, "sizes-jpg.json")
    jobs = result["conditions"]["processors"]
    lines = ["- " + describe(result), "",
             "| Candidate | time over tavlok-batch's | fastest over its fastest | results' bytes over "
             "the photos' |", "|---|---|---|---|"]
    for name, label in JPEG_ROWS:
        if name not in result["by_name"]:
            continue
        lines.append("| %s | %s | %s | %s |" % (
            label % {"jobs": jobs}, time_cell(result, name),
            ratio(result["by_name"][name], "min_ratio"), size_cell(sizes, name)))
    lines += ["", "Against the floor, paired in each round: tavlok-batch -j 1 takes %s times the "
              "time of jpegtran one at a time; tavlok-batch on %s threads %s times that of jpegtran "
              "%s at a time." % (
                  between(result, "tavlok-batch -j 1", "jpegtran, one at a time"), jobs,
                  between(result, "tavlok-batch", "jpegtran"), jobs),
              "", "%s. %s" % (rounds_line(result), conditions_line(result["conditions"]))]
    return lines


def rounds_line(result):
    repetitions = result["repetitions"]
    return "%d repetition%s of %d paired rounds after one warm-up" % (
        repetitions, "" if repetitions == 1 else "s", result["rounds"])


def other_tables(folder):
    results = [(ext, load(folder, "own-%s.json" % ext)) for ext in OTHER_SETS]
    results = [(ext, r) for ext, r in results if r]
    if not results:
        return []
    jobs = results[0][1]["conditions"]["processors"]
    header = "| Candidate | " + " | ".join(r["meta"]["format"] for _, r in results) + " |"
    rule = "|---|" + "---|" * len(results)
    lines = ["- " + describe(r) for _, r in results]
    lines += ["", "The floor is %s." % ", ".join(
        "%s: %s" % (r["meta"]["format"], FLOORS[ext]) for ext, r in results), "",
        "Time over tavlok-batch's (median of the paired ratios; with repetitions, their range "
        "in brackets):", "", header, rule]
    for name, label in OTHER_ROWS:
        cells = [time_cell(r, name) if name in r["by_name"] else "-" for _, r in results]
        lines.append("| %s | %s |" % (label % {"jobs": jobs}, " | ".join(cells)))
    lines += ["", "The results' bytes over the photos':", "", header, rule]
    for name, label in OTHER_ROWS[:-1]:
        cells = [size_cell(load_figures(folder, "sizes-%s.json" % ext), name) for ext, _ in results]
        lines.append("| %s | %s |" % (label % {"jobs": jobs}, " | ".join(cells)))
    lines += ["", "%s. Conditions:" % rounds_line(results[0][1]), ""]
    lines += ["- %s: %s" % (r["meta"]["format"], conditions_line(r["conditions"]))
              for _, r in results]
    return lines


def memory_table(folder):
    memory = load_figures(folder, "memory.json")
    if memory is None:
        return []
    jobs = memory["jobs"]
    lines = ["| Photos | -j 1 | -j %d | each thread more |" % jobs, "|---|---|---|---|"]
    for name, shown in (("JPEG-24", "JPEG"), ("PNG-24", "PNG")):
        one = memory["%s -j 1" % name] / 1024.0
        many = memory["%s -j %d" % (name, jobs)] / 1024.0
        each = (many - one) / (jobs - 1) if jobs > 1 else 0.0
        shown_each = "under 1 MiB" if each < 1 else "%.0f MiB" % each
        lines.append("| %d %s of 6000 x 4000 | %.0f MiB | %.0f MiB | %s |" % (
            memory["%s count" % name], shown, one, many, shown_each))
    return lines


def main(argv):
    if len(argv) != 1:
        sys.exit(__doc__)
    lines = ["### Measured: JPEG photos back as JPEG", ""] + jpeg_table(argv[0])
    lines += ["", "### Measured: PNG, WebP and TIFF photos back in their own format", ""]
    lines += other_tables(argv[0])
    lines += ["", "### Measured: peak memory", "",
              "The largest resident set of tavlok-batch --convert (GNU time), in MiB:", ""]
    lines += memory_table(argv[0])
    print("\n".join(lines))


if __name__ == "__main__":
    main(sys.argv[1:])
