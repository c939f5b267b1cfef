"""Paired comparisons: the sign test, the median's interval, the verdicts and the noise floor."""
import collections
import copy
import math
import random
import statistics
import unittest

import support
from strbench.stats import paired, signed_rank
from strbench.analysis import table


class SignTest(unittest.TestCase):
    # ratios, p (worked by hand from the binomial distribution with p = 1/2), rounds above 1, below 1
    CASES = [
        ([1.1] * 6, 2 / 64, 6, 0),  # 6 of 6: the fewest rounds that can reach 5 %
        ([1.1] * 5, 2 / 32, 5, 0),  # 5 of 5 cannot
        ([1.2] * 8 + [0.9] * 2, 2 * (1 + 10 + 45) / 1024, 8, 2),
        ([0.8] * 9 + [1.3], 2 * (1 + 10) / 1024, 1, 9),
        ([1.0, 1.0, 1.2, 0.9], 1.0, 1, 1),  # ties drop out; 1 of 2 either way
        ([1.0, 1.0], 1.0, 0, 0),
        ([], 1.0, 0, 0),
    ]

    def test_hand_worked(self):
        for ratios, p, above, below in self.CASES:
            with self.subTest(ratios):
                result = paired.sign_test(ratios)
                self.assertAlmostEqual(result[0], p)
                self.assertEqual(result[1:], (above, below))


class MedianInterval(unittest.TestCase):
    def test_order_statistics(self):
        # n, (k of the lower and upper order statistic, 1-based) or None; the coverage
        # 1 - 2 P(X <= k - 1) for X ~ Binomial(n, 1/2) is at least 95 %, and k + 1 would fall short.
        for n, bounds in ((5, None), (6, (1, 6)), (8, (1, 8)), (9, (2, 8)), (10, (2, 9)), (12, (3, 10)),
                          (20, (6, 15))):
            with self.subTest(n=n):
                values = [float(v) for v in range(n, 0, -1)]  # unsorted: n .. 1
                interval = paired.median_interval(values)
                self.assertEqual(interval, None if bounds is None else tuple(float(b) for b in bounds))


def exact_sign_p(k, n):
    """The two-sided p-value of k rounds on the rarer side of n, with big integers."""
    return min(1.0, 2 * sum(math.comb(n, i) for i in range(k + 1)) / 2 ** n)


def exact_interval_k(n):
    """The largest k whose order-statistic interval covers the median at 95 %, with big integers; 0 for
    none."""
    k, below = 0, 0  # below: sum of C(n, i) for i < k + 1
    while k < n // 2:
        below += math.comb(n, k)
        if 20 * (2 ** n - 2 * below) < 19 * 2 ** n:
            break
        k += 1
    return k


class AgainstBigIntegers(unittest.TestCase):
    """The float tail gives the exact big-integer results: the same interval, the same p-values."""
    SIZES = list(range(1, 80)) + [99, 100, 255, 256, 500, 1001, 2000]

    def test_interval_and_p_values(self):
        rng = random.Random(5)
        for n in self.SIZES:
            with self.subTest(n=n):
                values = [float(v) for v in range(n)]
                rng.shuffle(values)
                k = exact_interval_k(n)
                self.assertEqual(paired.median_interval(values), None if k == 0 else (k - 1.0, n - k + 0.0))
                for rarer in sorted({0, 1, n // 4, max(0, n // 2 - 1), n // 2}):
                    p = paired.sign_test([1.5] * (n - rarer) + [0.5] * rarer)[0]
                    expected = exact_sign_p(rarer, n)
                    self.assertLessEqual(abs(p - expected), 1e-10 * expected, (rarer, p, expected))

    def test_tail_built_once_per_n(self):
        paired.lower_tail.cache_clear()
        ratios = [1.0 + (i % 6 - 2.5) / 100 for i in range(10000)]  # no ties
        for _ in range(3):
            paired.compare(ratios, [1.0] * 10000)
            paired.median_interval(ratios[:9999])
        info = paired.lower_tail.cache_info()
        self.assertEqual((info.misses, info.currsize), (2, 2))  # n = 10000 and 9999
        self.assertEqual(len(paired.lower_tail(10000)), 5001)


class Verdicts(unittest.TestCase):
    def test_compare(self):
        reference = [100.0] * 10
        # values, noise floor, median, verdict
        for values, noise, median, verdict in (
                ([200.0] * 10, 0.0, 2.0, "slower"),
                ([50.0] * 10, 1.0, 0.5, "same"),  # a halving deviates by 100 %, not more
                ([50.0] * 10, 0.3, 0.5, "faster"),
                ([110.0] * 10, 0.2, 1.1, "same"),  # clear by the sign test, but within the noise
                ([110.0] * 5 + [90.0] * 5, 0.0, 1.0, "same"),
                ([130.0] * 8 + [90.0, 95.0], 0.1, 1.3, "same"),  # p = 0.11
                ([130.0] * 9 + [90.0], 0.1, 1.3, "slower"),  # p = 0.021
                ([None] * 10, 0.0, None, None)):
            with self.subTest(values=values, noise=noise):
                c = paired.compare(values, reference, noise)
                if median is None:
                    self.assertIsNone(c.median)
                else:
                    self.assertAlmostEqual(c.median, median)
                self.assertEqual(c.verdict, verdict)

    def test_pairs_are_rounds(self):
        # Round by round, never sorted first: the second configuration is 10 % slower in every round
        # although its values overlap the first's range.
        first = [100.0, 200.0, 110.0, 190.0, 105.0, 180.0, 120.0, 170.0]
        second = [v * 1.1 for v in first]
        c = paired.compare(second, first)
        self.assertAlmostEqual(c.median, 1.1)
        self.assertEqual((c.verdict, c.above, c.below, c.rounds), ("slower", 8, 0, 8))
        # A missing value on either side drops the round.
        self.assertEqual(paired.compare([None] + second[1:], first[:7] + [None]).rounds, 6)

    def test_noise_floor(self):
        self.assertIsNone(paired.noise_floor([]))
        # Deviations 0, 1, ..., 19 %: 95 % of the 20 stay within 18 % (nearest rank 19).
        medians = [1 + i / 100 for i in range(0, 20, 2)] + [1 / (1 + i / 100) for i in range(1, 20, 2)]
        self.assertAlmostEqual(paired.noise_floor(medians), 0.18)
        self.assertAlmostEqual(paired.deviation(0.5), paired.deviation(2.0))


def exact_size(counts, n):
    """The largest two-sided tail 2 (c_0 + ... + c_k) / 2^n below 5 %, with big integers; 0 for none."""
    found, below = 0.0, 0
    for c in counts[:len(counts) // 2 + 1]:
        below += c
        if 20 * 2 * below >= 2 ** n:
            break
        found = 2 * below / 2 ** n
    return found


def signed_rank_counts(n):
    """The number of subsets of {1, ..., n} with each sum, with big integers."""
    counts = [1] + [0] * (n * (n + 1) // 2)
    for rank in range(1, n + 1):
        for total in range(len(counts) - 1, rank - 1, -1):
            counts[total] += counts[total - rank]
    return counts


class Size(unittest.TestCase):
    """What each test really rejects at 5 % under no difference, against big integers."""

    def test_sign_test(self):
        for n in list(range(1, 70)) + [100, 255, 1000]:
            with self.subTest(n=n):
                expected = exact_size([math.comb(n, k) for k in range(n + 1)], n)
                self.assertAlmostEqual(paired.size(n, paired.SIGN), expected, delta=1e-12)
        self.assertAlmostEqual(paired.size(32, paired.SIGN), 0.0201, places=4)  # far short of 5 %

    def test_signed_rank_test(self):
        for n in (1, 5, 6, 8, 10, 20, 32, 64):
            with self.subTest(n=n):
                expected = exact_size(signed_rank_counts(n), n)
                self.assertAlmostEqual(paired.size(n, paired.SIGNED_RANK), expected, delta=1e-12)
        # Beyond the exact counts, the normal approximation's level.
        self.assertEqual(paired.size(signed_rank.EXACT_LIMIT + 1, paired.SIGNED_RANK), 0.05)

    def test_least_rounds(self):
        self.assertEqual((paired.least_rounds(paired.SIGN), paired.least_rounds(paired.SIGNED_RANK)), (6, 6))
        self.assertEqual(paired.least_rounds(paired.SIGN, alpha=0.01), 8)  # 2 / 256 < 1 % <= 2 / 128


class SignedRankComparisons(unittest.TestCase):
    def test_hand_worked(self):
        # Eight rounds 30-37 % slower, two faster (by 10 % and 5 %): the two smallest log sizes are the
        # faster rounds, so W+ = 3 + ... + 10 = 52, and P(W+ >= 52) = P(W+ <= 3) = 5 / 1024 (the subsets
        # {}, {1}, {2}, {3}, {1, 2}): p = 0.0098, "slower", where the sign test's 8 of 10 give 0.11, "same".
        reference = [100.0] * 10
        values = [130.0 + i for i in range(8)] + [90.0, 95.0]
        sign = paired.compare(values, reference, 0.1)
        rank = paired.compare(values, reference, 0.1, test=paired.SIGNED_RANK)
        self.assertEqual((sign.verdict, rank.verdict), ("same", "slower"))
        self.assertAlmostEqual(rank.p, 10 / 1024)
        # The sign test's figures stay: its p and counts.
        self.assertAlmostEqual(rank.sign_p, sign.p)
        self.assertEqual((rank.above, rank.below, rank.used, rank.rounds, rank.test), (8, 2, 10, 10, "signed-rank"))
        self.assertEqual(rank.record()["test"], "signed-rank")
        # The estimate and interval are Hodges-Lehmann's.
        shift = signed_rank.shift([v / r for v, r in zip(values, reference)])
        self.assertEqual((rank.median, rank.low, rank.high), (shift.ratio, shift.low, shift.high))

    def test_the_median_beyond_the_estimate_limit(self):
        # Beyond ESTIMATE_LIMIT rounds the estimate is the median with its order-statistic interval, the
        # test still the signed-rank test; just below, Hodges-Lehmann's.
        rng = random.Random(8)
        for n in (paired.ESTIMATE_LIMIT, paired.ESTIMATE_LIMIT + 1, 5000):
            ratios = [math.exp(rng.gauss(0.004, 0.03)) for _ in range(n)]
            with self.subTest(n=n):
                c = paired.compare(ratios, [1.0] * n, test=paired.SIGNED_RANK)
                self.assertAlmostEqual(c.p, signed_rank.test([math.log(r) for r in ratios])[0])
                if n <= paired.ESTIMATE_LIMIT:
                    self.assertAlmostEqual(c.median, signed_rank.shift(ratios).ratio)
                else:
                    self.assertEqual((c.median, (c.low, c.high)),
                                     (statistics.median(ratios), paired.median_interval(ratios)))

    def test_no_paired_round(self):
        c = paired.compare([None, 1.0], [1.0, None], test=paired.SIGNED_RANK)
        self.assertEqual((c.rounds, c.median, c.verdict, c.test), (0, None, None, "signed-rank"))


class RecordedTwin(unittest.TestCase):
    """A real run of gcc, clang and gcc's twin, 12 rounds."""

    def setUp(self):
        self.run = support.run_of("results-twin.json")

    def column(self, t, label):
        return next(i for i, c in enumerate(t.columns) if c.label == label)

    def test_the_twin_comes_out_same(self):
        t = table.build([self.run])
        twin = self.column(t, "gcc twin")
        noise = t.noise[1]
        self.assertEqual((noise.twin, noise.original, noise.cells), ("gcc twin", "gcc", 30))
        self.assertGreater(noise.floor, 0)
        verdicts = [row.cells[twin].ratio_comparison.verdict for row in t.rows if row.cells[twin].values]
        self.assertEqual(set(verdicts), {"same"})
        self.assertEqual(noise.same, 30)

    def slow_run(self):
        """The twin's own values, doubled, as a further configuration "slow": real noise, a known factor."""
        data = self.run.results.data()
        slow = copy.deepcopy(next(c for c in data["configurations"] if c["name"] == "gcc twin"))
        slow.update(name="slow", twin_of=None)
        data["configurations"].append(slow)
        data["measurements"] += [dict(m, configuration="slow", values_ns=[v and 2 * v for v in m["values_ns"]])
                                 for m in data["measurements"] if m["configuration"] == "gcc twin"]
        return table.Run("slow.json", data)

    def test_a_configuration_twice_as_slow_comes_out_slower(self):
        t = table.build([self.slow_run()])
        index = self.column(t, "slow")
        cells = [row.cells[index] for row in t.rows if row.cells[index].values]
        self.assertEqual(len(cells), 30)
        # Twelve rounds: a cell with 10 of 12 rounds slower has p = 0.039, which the table-wide
        # correction over the 60 verdicts against gcc does not let through.
        verdicts = collections.Counter(c.ratio_comparison.verdict for c in cells)
        # The one cell that is not slower cannot be called same: twelve noisy rounds cannot see 10 %.
        self.assertEqual(verdicts, {"slower": 29, "too noisy": 1})
        self.assertEqual({c.ratio_comparison.verdict for c in cells if c.ratio_comparison.q < 0.05}, {"slower"})
        # Against its own baseline technique the factor cancels: the same verdicts as the twin's.
        twin = self.column(t, "gcc twin")
        for row in t.rows:
            if row.cells[index].values:
                self.assertAlmostEqual(row.cells[index].relative, row.cells[twin].relative)

    def test_against_a_chosen_reference(self):
        # Against the doubled twin, the twin is exactly twice as fast, its original faster too; the
        # noise floor is the twin's, whatever the reference.
        t = table.build([self.slow_run()], reference="slow")

        def floor(t):
            return [(n.floor, n.held_out, n.same) for n in t.noise.values()]
        self.assertEqual(floor(t), floor(table.build([self.slow_run()])))
        for label, median, verdict in (("gcc", None, "faster"), ("gcc twin", 0.5, "faster"), ("slow", 1.0, "same")):
            index = self.column(t, label)
            comparisons = [row.cells[index].ratio_comparison for row in t.rows if row.cells[index].values]
            with self.subTest(label):
                self.assertEqual(len(comparisons), 30)
                self.assertEqual({c.verdict for c in comparisons}, {verdict})
                if median is not None:
                    self.assertEqual({c.median for c in comparisons}, {median})


if __name__ == "__main__":
    unittest.main()
