"""The Mann-Whitney U test and the Hodges-Lehmann shift with Moses' interval, against cases worked by
hand."""
import math
import unittest

import support  # noqa: F401  (the package on sys.path)
from strbench.stats import mann_whitney


class UTest(unittest.TestCase):
    def test_p_values_worked_by_hand(self):
        """The normal approximation, continuity corrected. 5 and 5 apart: U = 25, mean 12.5, variance
        25 / 12 * 11 = 22.92, z = 12 / 4.787 = 2.51. 6 and 6 apart: U = 36, mean 18, variance 36 / 12 * 13
        = 39, z = 17.5 / sqrt(39) = 2.80; with six pairs of ties the variance is 3 * (13 - 36 / 132) = 38.18,
        z = 2.83."""
        cases = [([1, 2, 3, 4, 5], [6, 7, 8, 9, 10], 25, 0.0122),
                 ([1, 2, 3, 4, 5, 6], [7, 8, 9, 10, 11, 12], 36, 0.0051),
                 ([1, 1, 2, 2, 3, 3], [4, 4, 5, 5, 6, 6], 36, 0.0046)]
        for xs, ys, u, p in cases:
            with self.subTest(xs=xs):
                self.assertEqual(mann_whitney.u_test(xs, ys).u, u)
                self.assertEqual(mann_whitney.u_test(ys, xs).u, 0)
                self.assertAlmostEqual(mann_whitney.u_test(xs, ys).p, p, places=4)
                self.assertEqual(mann_whitney.u_test(ys, xs).p, mann_whitney.u_test(xs, ys).p)

    def test_no_difference_to_see(self):
        cases = [([1, 2, 3], []), ([], [1.0]), ([2, 2], [2, 2]), ([1, 1, 1], [1, 1, 1]), ([1, 2, 3], [1, 2, 3])]
        for xs, ys in cases:
            with self.subTest(xs=xs, ys=ys):
                self.assertEqual(mann_whitney.u_test(xs, ys).p, 1.0)
        self.assertGreater(mann_whitney.u_test([1, 4, 5, 8], [2, 3, 6, 7]).p, 0.5)


class ShiftInterval(unittest.TestCase):
    def test_a_shifted_copy(self):
        xs = [math.log(v) for v in (1.0, 1.1, 0.95, 1.05, 1.02, 0.98, 1.01, 0.99, 1.03, 0.97)]
        ys = [x + math.log(1.5) for x in xs]
        shift, low, high = mann_whitney.shift_interval(xs, ys, 0.95)
        self.assertAlmostEqual(math.exp(shift), 1.5)
        self.assertLess(low, shift)
        self.assertGreater(high, shift)
        self.assertEqual(mann_whitney.shift_interval([0.0], [1.0], 0.95), (1.0, None, None))

    def test_moses_interval_worked_by_hand(self):
        """5 and 5: C = floor(25 / 2 - 1.96 sqrt(25 * 11 / 12)) = floor(12.5 - 9.38) = 3, so the interval
        runs from the 3rd smallest of the 25 differences to the 3rd largest (the 23rd)."""
        xs, ys = [0, 1, 2, 3, 4], [10, 20, 30, 40, 50]
        differences = sorted(y - x for x in xs for y in ys)
        self.assertEqual(mann_whitney.shift_interval(xs, ys, 0.95), (differences[12], differences[2], differences[22]))


if __name__ == "__main__":
    unittest.main()
