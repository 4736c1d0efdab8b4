"""bench/compare.py, the benchmarks' harness, on commands whose effects show what it did.

    test_compare.py COMPARE_PY

Nothing here depends on how long a command takes: the rounds, their order, the preparation before
every run, the pairing of the ratios, the A/A control, the repetitions, the output redirection and
the peak memory are all visible in files and in the JSON result; the figures over repetitions and
the targets judged on them are computed here from times made up for the purpose.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import unittest

COMPARE = None


def made_up_result(per_repetition, rounds=3):
    """A compare.py result of one set whose candidate "b" takes per_repetition[k] times the
    baseline's time in every round of repetition k, and whose A/A control matches the baseline."""
    base = [0.01 * (1 + i % 2) for i in range(rounds * len(per_repetition))]
    b = [t * per_repetition[i // rounds] for i, t in enumerate(base)]
    candidates = [{"name": "cp", "times": base}, {"name": "b", "times": b},
                  {"name": "cp again", "times": list(base)}]
    return {"rounds": rounds, "repetitions": len(per_repetition), "baseline": "cp",
            "candidates": candidates, "by_name": {c["name"]: c for c in candidates}}


def run_compare(folder, *arguments):
    result_path = os.path.join(folder, "result.json")
    done = subprocess.run([sys.executable, COMPARE, "--json", result_path] + list(arguments),
                          cwd=folder, capture_output=True, text=True)
    result = None
    if done.returncode == 0:
        with open(result_path) as f:
            result = json.load(f)
    return done, result


class Compare(unittest.TestCase):
    def setUp(self):
        self.folder_holder = tempfile.TemporaryDirectory(prefix="tavlok-compare-")
        self.folder = self.folder_holder.name

    def tearDown(self):
        self.folder_holder.cleanup()

    def test_rounds_are_paired_in_new_orders_with_the_control(self):
        names = ["base", "one", "two", "three"]
        arguments = ["--baseline", "base", "--rounds", "8", "--warmup", "2", "--no-memory"]
        for name in names:
            arguments += ["-c", name, "true"]
        done, result = run_compare(self.folder, *arguments)
        self.assertEqual(done.returncode, 0, done.stderr)
        by_name = {c["name"]: c for c in result["candidates"]}
        self.assertEqual(sorted(by_name), sorted(names + ["base again"]))
        self.assertEqual(by_name["base again"]["command"], by_name["base"]["command"])
        orders = result["orders"]
        self.assertEqual(len(orders), 8)
        for order in orders:
            self.assertEqual(sorted(order), sorted(by_name))
        self.assertGreater(len({tuple(order) for order in orders}), 1, "the same order every round")
        base = by_name["base"]["times"]
        for c in result["candidates"]:
            with self.subTest(candidate=c["name"]):
                self.assertEqual(len(c["times"]), 8)
                ratios = [t / b for t, b in zip(c["times"], base)]
                self.assertAlmostEqual(c["median_ratio"], statistics.median(ratios))
                self.assertAlmostEqual(c["min_ratio"], min(c["times"]) / min(base))
                self.assertLessEqual(c["q1"], c["median_ratio"])
                self.assertLessEqual(c["median_ratio"], c["q3"])

    def test_repetitions_each_have_their_warmup_and_rounds_and_give_median_and_range(self):
        log = os.path.join(self.folder, "log")
        arguments = ["--baseline", "base", "--rounds", "4", "--warmup", "1", "--repetitions", "3",
                     "--no-memory", "--prepare", "echo prepare >> log",
                     "-c", "base", "true", "-c", "other", "sh -c 'echo run >> log'"]
        done, result = run_compare(self.folder, *arguments)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(log) as f:
            # Three candidates, three repetitions of a warm-up and four counted rounds; "other"
            # alone logs its runs.
            self.assertEqual(f.read().split().count("prepare"), 3 * 3 * 5)
        self.assertEqual(result["repetitions"], 3)
        self.assertEqual(len(result["orders"]), 12)
        conditions = result["conditions"]
        self.assertEqual(conditions["processors"], len(os.sched_getaffinity(0)))
        self.assertNotEqual(conditions["filesystem"], "")
        self.assertEqual(len(conditions["load_before"].split()), 3)
        self.assertEqual(len(conditions["load_after"].split()), 3)
        self.assertIn("processors", done.stdout)
        base = result["candidates"][0]["times"]
        for c in result["candidates"]:
            with self.subTest(candidate=c["name"]):
                self.assertEqual(len(c["times"]), 12)
                medians = [statistics.median(t / b for t, b in zip(c["times"][k:k + 4],
                                                                   base[k:k + 4]))
                           for k in (0, 4, 8)]
                self.assertEqual([r["median_ratio"] for r in c["repetitions"]], medians)
                self.assertEqual(c["median_ratio"], statistics.median(medians))
                self.assertEqual(c["median_ratio_range"], [min(medians), max(medians)])
                fastest = [min(c["times"][k:k + 4]) / min(base[k:k + 4]) for k in (0, 4, 8)]
                self.assertEqual(c["min_ratio_range"], [min(fastest), max(fastest)])

    def test_a_target_is_met_only_where_the_whole_range_meets_it(self):
        from compare import paired_spread, range_met, with_range
        from summarise_batch import target_rows
        # (ratio of "b" over cp in each repetition, limit, at most or at least, the printed
        # figure, met)
        cases = [([1.00, 1.10, 1.15], 1.2, True, "1.10 (1.00 - 1.15)", True),
                 ([1.00, 1.10, 1.25], 1.2, True, "1.10 (1.00 - 1.25)", False),
                 ([1.25, 1.30, 1.21], 1.2, True, "1.25 (1.21 - 1.30)", False),
                 ([7.00, 6.50, 5.90], 6.0, False, "6.50 (5.90 - 7.00)", False),
                 ([7.00, 6.50, 6.10], 6.0, False, "6.50 (6.10 - 7.00)", True),
                 ([1.19], 1.2, True, "1.19", True),
                 ([1.21], 1.2, True, "1.21", False)]
        for ratios, limit, at_most, printed, met in cases:
            with self.subTest(ratios=ratios, limit=limit):
                result = made_up_result(ratios)
                figure = paired_spread(result, result["by_name"]["b"]["times"],
                                       result["by_name"]["cp"]["times"])
                self.assertEqual(with_range(figure), printed)
                self.assertEqual(range_met(figure, limit, at_most), met)
        # The batch summary's own targets: one repetition over the limit makes the row "no".
        for ratios, met in (([1.00, 1.05, 1.08], "yes"), ([1.00, 1.05, 1.12], "no")):
            with self.subTest(ratios=ratios):
                result = made_up_result(ratios)
                result["by_name"]["tavlok-batch, 1 thread"] = result["by_name"]["b"]
                result["by_name"]["tavlok-batch"] = result["by_name"]["b"]
                result["meta"] = {"set": "1 MB", "photos": "1", "photo_bytes": "1000000",
                                  "group": "start-up", "filesystem": "page cache"}
                rows = target_rows([result])
                self.assertTrue(rows[0].startswith("| 1 photo of 1 MB a batch: tavlok-batch, 1 "
                                                   "thread at most 1.1 x cp |"), rows[0])
                self.assertTrue(rows[0].endswith("| %s |" % met), rows[0])

    def test_preparation_runs_before_every_single_run(self):
        log = os.path.join(self.folder, "log")
        arguments = ["--baseline", "a", "--rounds", "3", "--warmup", "1",
                     "--prepare", "echo prepare >> log",
                     "-c", "a", "sh -c 'echo run >> log'", "-c", "b", "sh -c 'echo run >> log'"]
        done, _ = run_compare(self.folder, *arguments)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(log) as f:
            lines = f.read().split()
        # Three candidates (the control included), four rounds, and one run each for the memory.
        self.assertEqual(lines, ["prepare", "run"] * (3 * 4 + 3))

    def test_commands_run_without_a_shell_and_may_send_their_output_to_a_file(self):
        arguments = ["--baseline", "echo", "--rounds", "1", "--warmup", "0", "--no-memory",
                     "-c", "echo", "echo '$HOME' and $HOME > said.txt"]
        done, _ = run_compare(self.folder, *arguments)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(self.folder, "said.txt")) as f:
            self.assertEqual(f.read(), "$HOME and $HOME\n")

    def test_a_failing_command_stops_the_comparison(self):
        arguments = ["--baseline", "ok", "--rounds", "2", "-c", "ok", "true", "-c", "bad", "false"]
        done, result = run_compare(self.folder, *arguments)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("bad", done.stderr)
        self.assertIsNone(result)

    def test_peak_memory_is_the_commands_own(self):
        grow = "%s -c 'b = bytearray(64 << 20); b[::4096] = b\"x\" * len(b[::4096])'" % (
            sys.executable)
        arguments = ["--baseline", "small", "--rounds", "1", "--warmup", "0",
                     "-c", "small", "true", "-c", "large", grow]
        done, result = run_compare(self.folder, *arguments)
        self.assertEqual(done.returncode, 0, done.stderr)
        by_name = {c["name"]: c for c in result["candidates"]}
        self.assertGreaterEqual(by_name["large"]["peak_kib"], 64 << 10)
        self.assertLess(by_name["small"]["peak_kib"], 8 << 10)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    COMPARE = os.path.abspath(sys.argv.pop(1))
    sys.path.insert(0, os.path.dirname(COMPARE))
    unittest.main(verbosity=2)
