"""Calibration: the count planned from the probes of a calibration run."""
import math
import unittest

import support  # noqa: F401 (the package on sys.path)
from strbench import calibration


class CountPlan(unittest.TestCase):
    # Two configurations; test1 has a fast cell (20 ns), test2 only slow ones.
    PROBES = {
        ("gcc", "test1"): calibration.Probe(6e-6, 20e-9, 0.005),
        ("gcc", "test2"): calibration.Probe(2e-6, 600e-9, 0.005),
        ("mingw", "test1"): calibration.Probe(8e-6, 30e-9, 0.1),
        ("mingw", "test2"): calibration.Probe(3e-6, 700e-9, 0.1),
    }

    def test_fills_the_budget_without_passing_it(self):
        for budget, repetitions in ((60, 5), (20, 5), (300, 3), (60, 1)):
            with self.subTest(budget=budget, repetitions=repetitions):
                plan = calibration.plan(self.PROBES, repetitions, budget)
                self.assertLessEqual(plan.predicted_seconds, budget)
                self.assertGreater(plan.predicted_seconds, 0.8 * budget)

    def test_the_fastest_cells_get_the_same_batch(self):
        plan = calibration.plan(self.PROBES, 5, 60)
        batch1 = plan.count["test1"] * 20e-9
        batch2 = plan.count["test2"] * 600e-9
        self.assertAlmostEqual(batch1 / batch2, 1.0, delta=0.1)
        self.assertAlmostEqual(plan.batch_seconds, min(batch1, batch2))

    def test_counts_have_two_significant_digits(self):
        for count in calibration.plan(self.PROBES, 5, 60).count.values():
            digits = str(count).rstrip("0")
            self.assertLessEqual(len(digits), 2, count)

    def test_limits(self):
        huge = calibration.plan({("c", "test1"): calibration.Probe(1e-9, 1e-9, 0.0)}, 1, 1e9)
        self.assertEqual(huge.count["test1"], calibration.MAX_COUNT)
        tiny = calibration.plan(self.PROBES, 5, 0.5)  # the overheads alone pass the budget
        self.assertTrue(all(n >= 1 for n in tiny.count.values()))
        self.assertLess(tiny.batch_seconds, calibration.TARGET_BATCH_SECONDS)
        for budget in (math.inf, math.nan, 0.0, -5.0):
            self.assertRaises(ValueError, calibration.plan, self.PROBES, 5, budget)


if __name__ == "__main__":
    unittest.main()
