"""Turns batch_series.sh --tree's measurement into its section of docs/benchmarks.md.

    summarise_tree.py RESULTS_FOLDER BENCHMARKS.md

RESULTS_FOLDER holds tree.json, bench/compare.py's result for the tree set, plan.json, its result
for the plan of 100,000 photos beside find, machine.txt, the
"key<TAB>value" lines of the machine, and tree.checks.txt, "are" or "differ from" (whether a
result is the file a single tavlok run writes). The section replaces the one between its markers
in BENCHMARKS.md, or is added at its end, and is printed. Every ratio is paired: the median over
the rounds of one's time over the other's in the same round; with repetitions (compare.py
--repetitions), the median over the repetitions and their range, and a target counts as met only
where the whole range meets it.
"""
import json
import os
import sys

from compare import candidate_spread, paired_spread, range_met, with_range
from insert_section import insert_section
from summarise_benchmarks import conditions_text, repetitions_text


BEGIN = "<!-- batch tree series: bench/batch_series.sh --tree -->"
END = "<!-- end of the batch tree series -->"


def main():
    folder, page = sys.argv[1], sys.argv[2]
    result = json.load(open(os.path.join(folder, "tree.json")))
    machine = [line.rstrip("\n").split("\t", 1) for line in open(os.path.join(folder, "machine.txt"))]
    same = open(os.path.join(folder, "tree.checks.txt")).read().strip()
    by_name = {c["name"]: c for c in result["candidates"]}

    def paired(a, b):
        return paired_spread(result, by_name[a]["times"], by_name[b]["times"])

    out = ["### A tree of 300 photos of 1 MB in 10 folders", "",
           "Made by `bench/batch_series.sh --tree`, %s; times over cp -r's in the same round%s. "
           "tavlok-batch is given the folder and walks it; cp -r copies the same tree, and "
           "\"cp -r, parallel\" the same files by one `cp --parents` per processor, each given "
           "its share.%s" % (
               repetitions_text(result),
               " (the median over the repetitions, their range in brackets)"
               if result.get("repetitions", 1) > 1 else "", conditions_text(result)), "",
           "| Candidate | Median ratio | q1 .. q3 | Fastest over fastest | Median time | "
           "Peak memory (MB) |",
           "|---|---:|---:|---:|---:|---:|"]
    for c in result["candidates"]:
        peak = c.get("peak_kib")
        out.append("| %s | %s | %.2f .. %.2f | %s | %.3f s | %s |" % (
            c["name"], with_range(candidate_spread(c)), c["q1"], c["q3"],
            with_range(candidate_spread(c, "min_ratio")), c["median_s"],
            "%.1f" % (peak / 1024) if peak else "-"))
    one = paired("tavlok-batch, 1 thread", "cp -r")
    every = paired("tavlok-batch", "cp -r, parallel")
    out += ["", "| Target | Paired median | Met |", "|---|---:|---|",
            "| tavlok-batch with 1 thread at most 1.2x cp -r | %s | %s |"
            % (with_range(one), "yes" if range_met(one, 1.2) else "no"),
            "| tavlok-batch on all threads at most the parallel cp | %s | %s |"
            % (with_range(every), "yes" if range_met(every, 1.0) else "no"),
            "", "tavlok-batch's results %s the files that single tavlok runs write." % same]
    plan = json.load(open(os.path.join(folder, "plan.json")))
    planned = {c["name"]: c for c in plan["candidates"]}["tavlok-batch's plan"]
    peak = planned.get("peak_kib")
    out += ["", "The plan alone of a tree of 100,000 small photos in 100 folders (the walk, the "
            "names compared, the results looked for), %s beside `find` walking the "
            "same tree: %.3f s, %s times find's time (q1 .. q3 %.2f .. %.2f), peak memory %s MB."
            % (repetitions_text(plan), planned["median_s"], with_range(candidate_spread(planned)),
               planned["q1"], planned["q3"], "%.1f" % (peak / 1024) if peak else "-"),
            "", "; ".join("%s: %s" % (k, v) for k, v in (p for p in machine if len(p) == 2))
            + "."]
    section = "\n".join(out)
    print(section)
    insert_section(page, BEGIN, END, section)


main()
