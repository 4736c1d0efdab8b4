"""The --logo-width section of docs/benchmarks.md from bench/resize_series.sh's results.

    summarise_resize.py GROUPED.json MIXED.json

Each is compare.py's JSON of the two runs (and the A/A control) on the photos in one order: by
size in runs of 20, and with the sizes taking turns. Prints the section's Markdown on standard
output.
"""
import json
import sys

from compare import candidate_spread, conditions_line, with_range

ROWS = [
    ("pixel for pixel", "tavlok-batch, the logo pixel for pixel (baseline)"),
    ("--logo-width 20%", "tavlok-batch --logo-width 20%"),
    ("pixel for pixel again", "tavlok-batch, pixel for pixel again (A/A control)"),
]


def load(path):
    with open(path) as f:
        result = json.load(f)
    result["by_name"] = {c["name"]: c for c in result["candidates"]}
    return result


def main(grouped_path, mixed_path):
    orders = [("in runs of 20 of a size", load(grouped_path)),
              ("the sizes taking turns", load(mixed_path))]
    meta = orders[0][1].get("meta", {})
    alone = meta.get("alone", "").split()  # WIDTHxHEIGHT MILLISECONDS, size after size
    lines = [
        "## --logo-width: the logo at a size relative to each photo",
        "",
        "`bench/resize_series.sh`: tavlok-batch on 100 BMP photos of five sizes (20 each, "
        "2000 x 1500 down to 1024 x 768, %.0f MB, in the page cache), the 401 x 301 RGBA PNG "
        "logo, with and without `--logo-width 20%%`, side by side in paired rounds, the photos "
        "in two orders. The resizes that ran: **%s** (one a distinct size laid, as the run's "
        "summary line says)." % (int(meta.get("bytes", "0")) / 1e6, meta.get("resizes", "?")),
        "",
        "The resize alone, one thread, median of 21: %s." % ", ".join(
            "%s in %s ms" % pair for pair in zip(alone[::2], alone[1::2])),
        "",
        conditions_line(orders[0][1]["conditions"]),
        "",
        "| photos | run | time over the baseline: median (range) | fastest over the baseline's "
        "fastest |",
        "|---|---|---|---|",
    ]
    for order, result in orders:
        for name, words in ROWS:
            c = result["by_name"].get(name)
            if c is None:
                continue
            lines.append("| %s | %s | %s | %s |" % (
                order, words, with_range(candidate_spread(c, "median_ratio")),
                with_range(candidate_spread(c, "min_ratio"))))
    print("\n".join(lines))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
