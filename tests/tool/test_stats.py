"""The statistics of a cell."""
import unittest

import support  # noqa: F401 (the package on sys.path)
from strbench.stats import summary


class Summaries(unittest.TestCase):
    # values, n, missing, min, median, spread, unstable, near the resolution
    CASES = [
        ([100.0, 104.0, 130.0, 101.0, 102.0], 5, 0, 100.0, 102.0, 0.02, False, False),
        ([100.0, 106.0, 104.0, 130.0], 4, 0, 100.0, 105.0, 0.05, True, False),
        ([20.0, 20.0, 21.0], 3, 0, 20.0, 20.0, 0.0, False, True),
        ([21.0, None, 23.0], 2, 1, 21.0, 22.0, 1 / 21, False, False),
        ([55.0], 1, 0, 55.0, 55.0, None, False, False),
        ([None, None], 0, 2, None, None, None, False, False),
    ]

    def test_table(self):
        for values, n, missing, low, median, spread, unstable, near in self.CASES:
            with self.subTest(values=values):
                s = summary.summarise(values)
                self.assertEqual((s.n, s.missing, s.min, s.median), (n, missing, low, median))
                if spread is None:
                    self.assertIsNone(s.spread)
                else:
                    self.assertAlmostEqual(s.spread, spread)
                self.assertEqual((s.unstable, s.near_resolution), (unstable, near))
                self.assertEqual(s.headline("min"), low)
                self.assertEqual(s.headline("median"), median)

    def test_lone_minimum(self):
        # A minimum 10% or more below every other value, with 3 or more values, stands alone.
        for values, lone in (([100.0, 180.0, 182.0, 185.0, 190.0], True),
                             ([100.0, 110.0, 180.0], True),
                             ([100.0, 109.0, 180.0, 181.0], False),  # a second fast reading backs it up
                             ([100.0, 100.0, 180.0], False),
                             ([100.0, 180.0], False),  # too few to tell
                             ([100.0, None, None, 180.0], False),
                             ([0.0, 5.0, 6.0], False)):
            with self.subTest(values=values):
                self.assertEqual(summary.summarise(values).lone_min, lone)

    def test_cv_and_mean(self):
        s = summary.summarise([90.0, 100.0, 110.0])
        self.assertAlmostEqual(s.mean, 100.0)
        self.assertAlmostEqual(s.stdev, 10.0)
        self.assertAlmostEqual(s.cv, 0.1)

    def test_unknown_statistic(self):
        self.assertRaises(ValueError, summary.summarise([1.0]).headline, "mean")

    def test_ratio_without_reference(self):
        for value, reference in ((None, 2.0), (2.0, None), (2.0, 0.0)):
            self.assertIsNone(summary.ratio(value, reference))
        self.assertEqual(summary.ratio(3.0, 2.0), 1.5)


if __name__ == "__main__":
    unittest.main()
