"""The --logo-width section of docs/benchmarks.md from bench/resize_series.sh's results.

    summarise_resize.py RESULTS.json

RESULTS.json is compare.py's JSON of the two runs (and the A/A control). Prints the section's
Markdown on standard output.
"""
import json
import sys

from compare import candidate_spread, conditions_line, with_range

ROWS = [
    ("pixel for pixel", "tavlok-batch, the logo pixel for pixel (baseline)"),
    ("--logo-width 20%", "tavlok-batch --logo-width 20%"),
    ("pixel for pixel again", "tavlok-batch, pixel for pixel again (A/A control)"),
]


def main(path):
    with open(path) as f:
        result = json.load(f)
    by_name = {c["name"]: c for c in result["candidates"]}
    meta = result.get("meta", {})
    alone = meta.get("alone", "").split()  # WIDTHxHEIGHT MILLISECONDS, size after size
    lines = [
        "## --logo-width: the logo at a size relative to each photo",
        "",
        "`bench/resize_series.sh`: tavlok-batch on 100 BMP photos of five sizes (20 each, "
        "2000 x 1500 down to 1024 x 768, %.0f MB), the 401 x 301 RGBA PNG logo, with and without "
        "`--logo-width 20%%`, in one run of paired rounds. The resizes that ran: **%s** (one a "
        "distinct size laid, as the run's summary line says)." % (
            int(meta.get("bytes", "0")) / 1e6, meta.get("resizes", "?")),
        "",
        "The resize alone, one thread, median of 21: %s." % ", ".join(
            "%s in %s ms" % pair for pair in zip(alone[::2], alone[1::2])),
        "",
        conditions_line(result["conditions"]),
        "",
        "| run | time over the baseline: median (range) | fastest over the baseline's fastest |",
        "|---|---|---|",
    ]
    for name, words in ROWS:
        c = by_name.get(name)
        if c is None:
            continue
        lines.append("| %s | %s | %s |" % (
            words, with_range(candidate_spread(c, "median_ratio")),
            with_range(candidate_spread(c, "min_ratio"))))
    print("\n".join(lines))


if __name__ == "__main__":
    main(sys.argv[1])
