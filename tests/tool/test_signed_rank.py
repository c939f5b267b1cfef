"""The signed-rank test and the Hodges-Lehmann interval: against tables, brute force and simulation."""
import itertools
import math
import random
import unittest

import support  # noqa: F401  (the package on sys.path)
from strbench.stats import signed_rank


def brute_p(logs):
    """Two-sided p of W+ by listing every sign pattern of the ranks (no ties)."""
    n = len(logs)
    order = sorted(range(n), key=lambda i: abs(logs[i]))
    rank = {i: r + 1 for r, i in enumerate(order)}
    observed = sum(rank[i] for i in range(n) if logs[i] > 0)
    top = n * (n + 1) // 2
    low = min(observed, top - observed)
    hits = sum(1 for signs in itertools.product((0, 1), repeat=n)
               if sum(r for r, s in zip(range(1, n + 1), signs) if s) <= low)
    return min(1.0, 2.0 * hits / 2 ** n)


class Exact(unittest.TestCase):
    def test_critical_values_of_the_published_table(self):
        # Two-sided 5 %: n = 5 cannot reject, n = 6 rejects only W+ = 0.
        for n, expected in [(5, None), (6, 0), (10, 8), (20, 52), (30, 137)]:
            with self.subTest(n=n):
                self.assertEqual(expected, signed_rank.critical(n))

    def test_p_against_brute_force(self):
        rng = random.Random(7)
        for n in (1, 4, 9, 12):
            for _ in range(5):
                logs = [rng.gauss(0.2, 1.0) for _ in range(n)]
                with self.subTest(n=n, logs=logs):
                    p, _, used = signed_rank.test(logs)
                    self.assertEqual(n, used)
                    self.assertAlmostEqual(brute_p(logs), p, places=12)

    def test_size_is_at_most_alpha_and_close_to_it_with_many_rounds(self):
        self.assertEqual(0.0, signed_rank.size(5))
        self.assertAlmostEqual(2 / 64, signed_rank.size(6))
        for n in (10, 32, 64, 150):
            with self.subTest(n=n):
                self.assertLessEqual(signed_rank.size(n), 0.05)
                self.assertGreater(signed_rank.size(n), 0.04)

    def test_zeros_drop_out_and_ties_take_the_normal_approximation(self):
        p, w, n = signed_rank.test([0.0, 0.0, 0.1, 0.2, 0.3])
        self.assertEqual((3, 6.0), (n, w))
        p_tied, w_tied, n_tied = signed_rank.test([0.1] * 20 + [-0.1] * 5)
        self.assertEqual((25, 20 * 13.0), (n_tied, w_tied))  # every rank the mid-rank 13
        self.assertLess(p_tied, 0.05)
        self.assertEqual(1.0, signed_rank.test([])[0])

    def test_normal_approximation_agrees_with_the_exact_p_at_many_rounds(self):
        rng = random.Random(3)
        logs = [rng.gauss(0.1, 1.0) for _ in range(80)]
        p_exact, w, n = signed_rank.test(logs)
        self.assertAlmostEqual(p_exact, signed_rank._normal_p(w, n, []), delta=0.01 + 0.05 * p_exact)


class Shift(unittest.TestCase):
    def test_a_hand_worked_case(self):
        # logs 1, 2, 3 (as ratios e^1 ...): Walsh averages 1, 1.5, 2, 2, 2.5, 3; median 2. Three rounds
        # are too few for a 95 % interval.
        s = signed_rank.shift([math.e, math.e ** 2, math.e ** 3])
        self.assertAlmostEqual(math.e ** 2, s.ratio)
        self.assertIsNone(s.low)
        self.assertEqual(3, s.rounds)

    def test_interval_covers_the_true_ratio_about_95_per_cent_of_the_time(self):
        rng = random.Random(11)
        for n in (12, 64, 230):  # 230: beyond the exact counts
            covered, tries = 0, 600 if n < 100 else 150
            for _ in range(tries):
                s = signed_rank.shift([1.03 * math.exp(rng.gauss(0.0, 0.05)) for _ in range(n)])
                covered += s.low <= 1.03 <= s.high
            with self.subTest(n=n):
                self.assertGreater(covered / tries, 0.91)
                self.assertLess(covered / tries, 0.99)

    def test_false_alarms_at_most_the_size_under_no_difference(self):
        rng = random.Random(5)
        alarms = sum(signed_rank.shift([math.exp(rng.gauss(0.0, 0.03)) for _ in range(32)]).p < 0.05
                     for _ in range(2000))
        self.assertLess(alarms / 2000, 0.065)

    def test_sees_smaller_differences_than_the_sign_test(self):
        from strbench.stats import paired
        rng = random.Random(2)
        hits_rank = hits_sign = 0
        for _ in range(400):
            ratios = [1.01 * math.exp(rng.gauss(0.0, 0.025)) for _ in range(32)]
            hits_rank += signed_rank.shift(ratios).p < 0.05
            hits_sign += paired.sign_test(ratios)[0] < 0.05
        self.assertGreater(hits_rank, 1.2 * hits_sign)


if __name__ == "__main__":
    unittest.main()
