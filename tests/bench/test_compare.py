"""bench/compare.py, the benchmarks' harness, on commands whose effects show what it did.

    test_compare.py COMPARE_PY

Nothing here depends on how long a command takes: the rounds, their order, the preparation before
every run, the pairing of the ratios, the A/A control, the output redirection and the peak memory
are all visible in files and in the JSON result.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import unittest

COMPARE = None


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
    unittest.main(verbosity=2)
