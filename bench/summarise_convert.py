"""The --convert section of docs/benchmarks.md from bench/convert_series.sh's results.

    summarise_convert.py DIR

DIR holds compare.py's JSON: decode-p24.json and decode-p100v5.json (the decode probes) and
convert-EXT.json, one per set of pictures. Prints the section's Markdown on standard output.
"""
import json
import os
import sys

from compare import candidate_spread, conditions_line, with_range

SETS = ("jpg", "png", "webp", "tif")
# What each candidate of a set is, in the table's words (the threads filled in).
CONVERT_ROWS = [
    ("tavlok-batch", "tavlok-batch --convert, %(jobs)s threads (baseline)"),
    ("tavlok-batch, Debian's policy", "tavlok-batch --convert, Debian's ImageMagick policy"),
    ("tavlok-batch -j 1", "tavlok-batch --convert -j 1"),
    ("decode alone, one at a time", "MagickWand's decode probe on each picture in turn"),
    ("mogrify", "ImageMagick mogrify -draw (one process)"),
    ("composite", "ImageMagick composite, one process a picture, %(jobs)s at a time"),
    ("gm mogrify", "GraphicsMagick gm mogrify -draw (one process)"),
    ("gm composite", "GraphicsMagick gm composite, %(jobs)s at a time"),
    ("vips", "vips composite2, %(jobs)s at a time (32-bit BMP through ImageMagick)"),
    ("cp", "cp of the pictures"),
    ("tavlok-batch again", "tavlok-batch again (A/A control)"),
]


def load(folder, name):
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        return None
    with open(path) as f:
        result = json.load(f)
    result["by_name"] = {c["name"]: c for c in result["candidates"]}
    return result


def ratio(candidate, key="median_ratio"):
    return with_range(candidate_spread(candidate, key))


def seconds(candidate):
    return "%.2f s" % candidate["median_s"]


def peak(candidate):
    kib = candidate.get("peak_kib")
    return "%.0f" % (kib * 1024 / 1e6) if kib is not None else "-"


def describe(result):
    """How many pictures of what size and bytes a set is, from its --meta."""
    meta = result["meta"]
    count, width, height = int(meta["count"]), int(meta["width"]), int(meta["height"])
    return "%s: %d of %d x %d (%.1f megapixels), %.2f bytes a pixel" % (
        meta["format"], count, width, height, width * height / 1e6,
        int(meta["bytes"]) / (count * width * height))


def decode_table(folder):
    results = [load(folder, "decode-p24.json"), load(folder, "decode-p100v5.json")]
    if None in results:
        return []
    lines = ["Decoding alone into 8-bit RGB in memory (`bench/decode_libraries.cpp`, one process a "
             "picture, one at a time), against ImageMagick's MagickWand: a photo-like 24-megapixel "
             "JPEG (6000 x 4000, quality 90) and a 100 MB version-5 BMP (5773 x 5773) of the same "
             "generator. Median of the paired ratios over the repetitions (range in brackets), "
             "fastest runs, peak memory in MB (with the probe's own 3 bytes a pixel).", "",
             "| Library | 24-megapixel JPEG | fastest | peak MB | 100 MB BMP | fastest | peak MB |",
             "|---|---|---|---|---|---|---|"]
    for name in ("MagickWand", "GraphicsMagick", "vips", "MagickWand again"):
        cells = []
        for result in results:
            c = result["by_name"][name]
            shown = ratio(c)
            if name == "MagickWand":
                shown = "1.00 (%s)" % seconds(c)
            cells += [shown, ratio(c, "min_ratio"), peak(c)]
        label = "MagickWand again (A/A)" if name.endswith("again") else name
        lines.append("| %s | %s |" % (label, " | ".join(cells)))
    lines += ["", "Conditions: JPEG %s; BMP %s." % (conditions_line(results[0]["conditions"]),
                                                    conditions_line(results[1]["conditions"]))]
    return lines


def convert_tables(folder):
    results = [r for r in (load(folder, "convert-%s.json" % ext) for ext in SETS) if r]
    if not results:
        return []
    jobs = results[0]["conditions"]["processors"]
    header = "| Candidate | " + " | ".join(r["meta"]["format"] for r in results) + " |"
    rule = "|---|" + "---|" * len(results)
    lines = ["The sets (the same bytes every run, `bench/photo_pictures.py`):", ""]
    lines += ["- " + describe(r) for r in results]
    lines += ["", "Each candidate's time over tavlok-batch's in the same round: the median of the "
              "paired ratios over the repetitions, the range in brackets (above 1: tavlok-batch "
              "is faster). The baseline's row gives its median time.", "", header, rule]
    for name, label in CONVERT_ROWS:
        if not all(name in r["by_name"] for r in results):
            continue
        cells = []
        for r in results:
            c = r["by_name"][name]
            cells.append("1.00 (%s)" % seconds(c) if name == "tavlok-batch" else ratio(c))
        lines.append("| %s | %s |" % (label % {"jobs": jobs}, " | ".join(cells)))
    lines += ["", "The fastest runs over the baseline's fastest (median and range over the "
              "repetitions), and peak memory in MB (the largest single process):", "", header, rule]
    for name, label in CONVERT_ROWS:
        if not all(name in r["by_name"] for r in results):
            continue
        cells = ["%s, %s MB" % (ratio(r["by_name"][name], "min_ratio"), peak(r["by_name"][name]))
                 for r in results]
        lines.append("| %s | %s |" % (label % {"jobs": jobs}, " | ".join(cells)))
    repetitions = results[0]["repetitions"]
    lines += ["", "%d repetition%s of %d paired rounds after one warm-up each. Conditions:" % (
        repetitions, "" if repetitions == 1 else "s", results[0]["rounds"]), ""]
    lines += ["- %s: %s" % (r["meta"]["format"], conditions_line(r["conditions"]))
              for r in results]
    return lines


def main(argv):
    if len(argv) != 1:
        sys.exit(__doc__)
    lines = ["### Measured: decoding alone", ""] + decode_table(argv[0])
    lines += ["", "### Measured: tavlok-batch --convert beside the image suites", ""]
    lines += convert_tables(argv[0])
    print("\n".join(lines))


if __name__ == "__main__":
    main(sys.argv[1:])
