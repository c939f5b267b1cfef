"""Running a program: its outcome, its report or the reason there is none, and the count."""
import math
import os
import shlex
import unittest

import support
from strbench import build, run, runner


def shell(script):
    return ["sh", "-c", script]


class Outcomes(unittest.TestCase):
    def test_a_report(self):
        outcome = runner.execute(shell("cat " + shlex.quote(support.path("gcc-test1.out")) + "; echo title >&2"))
        self.assertEqual((outcome.returncode, outcome.stderr), (0, b"title\n"))
        self.assertEqual(len(runner.report_of(outcome, 10000).rows), 12)

    def test_reasons(self):
        fixture = shlex.quote(support.path("gcc-test3.out"))
        cases = [(shell("echo boom >&2; exit 3"), 1, None, r"exit status 3: boom"),
                 (shell("echo no report"), 1, None, r"unreadable report: no heading"),
                 (shell("cat " + fixture), 5, None, r"names count 10000, not 5"),
                 (shell("exec sleep 30"), 1, 0.2, r"timed out"),
                 (["/nonexistent/test1"], 1, None, r"exit status 127: /nonexistent/test1")]
        for command, count, timeout, message in cases:
            with self.subTest(message):
                with self.assertRaisesRegex(runner.RunError, message):
                    runner.report_of(runner.execute(command, timeout=timeout), count)

    @unittest.skipUnless(hasattr(os, "sched_getaffinity"), "no processor affinity here")
    def test_pinned(self):
        cpu = max(os.sched_getaffinity(0))
        outcome = runner.execute(shell("grep Cpus_allowed_list /proc/self/status"), cpu=cpu)
        self.assertEqual(outcome.stdout.split()[-1], str(cpu).encode())


    def test_started_without_blocked_signals(self):
        # execute() blocks the stop signals while it starts a program; the program must not inherit that.
        outcome = runner.execute(["grep", "SigBlk", "/proc/self/status"])  # not through sh, which clears it
        self.assertEqual(int(outcome.stdout.split()[-1], 16), 0)


class CountPlan(unittest.TestCase):
    # Two configurations; test1 has a fast cell (20 ns), test2 only slow ones.
    PROBES = {
        ("gcc", "test1"): runner.Probe(6e-6, 20e-9, 0.005),
        ("gcc", "test2"): runner.Probe(2e-6, 600e-9, 0.005),
        ("mingw", "test1"): runner.Probe(8e-6, 30e-9, 0.1),
        ("mingw", "test2"): runner.Probe(3e-6, 700e-9, 0.1),
    }

    def test_fills_the_budget_without_passing_it(self):
        for budget, repetitions in ((60, 5), (20, 5), (300, 3), (60, 1)):
            with self.subTest(budget=budget, repetitions=repetitions):
                plan = runner.plan(self.PROBES, repetitions, budget)
                self.assertLessEqual(plan.predicted_seconds, budget)
                self.assertGreater(plan.predicted_seconds, 0.8 * budget)

    def test_the_fastest_cells_get_the_same_batch(self):
        plan = runner.plan(self.PROBES, 5, 60)
        batch1 = plan.count["test1"] * 20e-9
        batch2 = plan.count["test2"] * 600e-9
        self.assertAlmostEqual(batch1 / batch2, 1.0, delta=0.1)
        self.assertAlmostEqual(plan.batch_seconds, min(batch1, batch2))

    def test_counts_have_two_significant_digits(self):
        for count in runner.plan(self.PROBES, 5, 60).count.values():
            digits = str(count).rstrip("0")
            self.assertLessEqual(len(digits), 2, count)

    def test_limits(self):
        huge = runner.plan({("c", "test1"): runner.Probe(1e-9, 1e-9, 0.0)}, 1, 1e9)
        self.assertEqual(huge.count["test1"], runner.MAX_COUNT)
        tiny = runner.plan(self.PROBES, 5, 0.5)  # the overheads alone pass the budget
        self.assertTrue(all(n >= 1 for n in tiny.count.values()))
        self.assertLess(tiny.batch_seconds, runner.TARGET_BATCH_SECONDS)
        for budget in (math.inf, math.nan, 0.0, -5.0):
            self.assertRaises(ValueError, runner.plan, self.PROBES, 5, budget)


class Rounds(unittest.TestCase):
    def test_compared_runs_follow_each_other(self):
        gcc, clang = (build.Configuration(n, "build/" + n, {"name": n, "bin_dir": "b"}) for n in ("gcc", "clang"))
        twin = run.twin_of(gcc)
        self.assertEqual((twin.name, twin.config), ("gcc twin", gcc.config))
        cells = [(c, p) for p in ("test1", "test2") for c in (gcc, clang, twin)]
        names = [[(c.name, p) for c, p in run.schedule(cells, r)] for r in range(3)]
        forward = [("gcc", "test1"), ("clang", "test1"), ("gcc twin", "test1"),
                   ("gcc", "test2"), ("clang", "test2"), ("gcc twin", "test2")]
        backward = forward[2::-1] + forward[:2:-1]
        self.assertEqual(names, [forward, backward, forward])


if __name__ == "__main__":
    unittest.main()
