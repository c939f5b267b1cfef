"""The smallest difference a run can see, and the simulated machine's verdicts it stands for."""
import math
import random
import statistics
import unittest

import machine
import support  # noqa: F401  (the package on sys.path)
from strbench.stats import correction, paired, sensitivity


def verdicts(run, name, test=paired.SIGN):
    """The run's verdict procedure on the table of the twin's and name's cells against "A": each cell's
    test, Benjamini-Hochberg over the table, the twin's noise floor. Returns (name's verdicts, the floor,
    the table's cut-off)."""
    twin = [paired.compare(a, b, test=test) for a, b in machine.pairs(run, machine.TWIN)]
    other = [paired.compare(a, b, test=test) for a, b in machine.pairs(run, name)]
    floor = paired.noise_floor([c.median for c in twin])
    ps = [c.p for c in twin + other]
    qs = correction.adjust(ps)[len(twin):]
    return [paired.judge(c.median, q, floor) for c, q in zip(other, qs)], floor, correction.cutoff(ps)


class Tail(unittest.TestCase):
    def test_against_big_integers(self):
        for n, k, j in ((10, 7, 5), (64, 40, 38), (64, 1, 3), (64, 64, 60), (64, 10, 0), (200, 150, 120),
                        (200, 50, 140), (7, 0, 3), (7, 8, 7)):
            with self.subTest(n=n, k=k, j=j):
                exact = sum(math.comb(n, i) * j ** i * (n - j) ** (n - i) for i in range(k, n + 1)) / n ** n
                self.assertAlmostEqual(sensitivity._at_least(k, n, j), exact, delta=1e-12 + 1e-9 * exact)


class Detectable(unittest.TestCase):
    def test_quieter_cells_see_smaller_differences(self):
        rng = random.Random(2)
        found = []
        for spread in (0.01, 0.03, 0.1):
            cells = [[math.exp(rng.gauss(0.0, spread)) for _ in range(64)] for _ in range(20)]
            found.append(sensitivity.detectable(cells))
        self.assertEqual(found, sorted(found))
        self.assertLess(found[0], 0.02)
        # A floor or a stricter cut-off can only raise it.
        self.assertGreater(sensitivity.detectable(cells, floor=0.1), found[2])
        self.assertGreater(sensitivity.detectable(cells, cutoff=0.0005), found[2])

    def test_nothing_to_see(self):
        self.assertIsNone(sensitivity.detectable([]))
        self.assertIsNone(sensitivity.detectable([[1.1, 0.9, 1.0]]))  # 3 rounds cannot reach 5 %
        self.assertIsNone(sensitivity.detectable([[0.3, 3.0] * 20]))  # beyond 100 %

    def test_text(self):
        self.assertEqual(sensitivity.text(0.0351), "this run tells apart differences of 3.5% or more")
        self.assertIn("no twin ran", sensitivity.text(None, twin=False))
        self.assertIn("100 %", sensitivity.text(None))


class ByHand(unittest.TestCase):
    def test_cases_worked_by_hand(self):
        """One twin cell of ratios symmetric about 1 (each with its inverse), so that a faster and a
        slower configuration count alike. A(k, j): the chance of k or more of n resampled rounds beyond a
        threshold that j of the n ratios pass, P(Binomial(n, j / n) >= k); the power needs 0.8.

        - 20 rounds 1.01^k, k = +-1..+-10, no floor, cut-off 5 %: the sign test needs 15 of 20 on one side
          (2 P(X <= 5) = 0.041, 2 P(X <= 6) = 0.115 for X ~ Binomial(20, 1/2)). A(15, 15) = 0.617,
          A(15, 16) = 0.804: 16 ratios must clear 1 / (1 + d), so the 5th smallest, 1.01^-6, sets
          d = 1.01^6 - 1 = 6.15 %. Without a floor the median's threshold is the same one, and its
          A(11, 16) = 0.997 does not bind.
        - 6 rounds 1.01, 1.02, 1.03 and their inverses, floor 10 %, cut-off 5 %: the sign test needs all 6
          (2 / 64 = 0.031), which every ratio clears from d = 3 %. The median beyond the floor needs more
          than half, 4 of 6: A(4, 4) = 0.680, A(4, 5) = 0.938, so 5 ratios must clear 1.1 / (1 + d), and
          the 5th largest, 1 / 1.02, sets d = 1.1 x 1.02 - 1 = 12.2 %. A bare half, 3 rounds, would take
          A(3, 4) = 0.900 and the 4th largest: 11.1 %.
        - 5 rounds 1, 1.01, 1.02 and the inverses, floor 10 %, cut-off 10 %: the sign test needs all 5
          (2 / 32 = 0.0625); the median 3 of 5: A(3, 3) = 0.683, A(3, 4) = 0.942, the 4th largest, 1 / 1.01,
          sets d = 1.1 x 1.01 - 1 = 11.1 %. Two rounds would take A(2, 3) = 0.913 and the 3rd, 1: 10 %."""
        cases = [([1.01 ** k for k in range(-10, 11) if k], 0.0, 0.05, 1.01 ** 6 - 1),
                 ([1 / 1.03, 1 / 1.02, 1 / 1.01, 1.01, 1.02, 1.03], 0.1, 0.05, 1.1 * 1.02 - 1),
                 ([1 / 1.02, 1 / 1.01, 1.0, 1.01, 1.02], 0.1, 0.1, 1.1 * 1.01 - 1)]
        for ratios, floor, cutoff, expected in cases:
            with self.subTest(rounds=len(ratios)):
                found = sensitivity.detectable([ratios], floor, cutoff)
                self.assertAlmostEqual(found, expected, delta=1e-4)


class Simulated(unittest.TestCase):
    """A/B on the simulated machine: a third configuration B, d slower than A, 64 rounds."""

    def test_a_five_per_cent_difference_is_seen(self):
        rng = random.Random(64)
        called = [v for _ in range(20) for v in verdicts(machine.simulate({"A": 1.0, "B": 1.05, machine.TWIN: 1.0},
                                                                          rng), "B")[0]]
        self.assertGreaterEqual(called.count(paired.SLOWER) / len(called), 0.8)
        self.assertEqual(called.count(paired.FASTER), 0)

    def test_stated_difference_matches_the_simulation(self):
        rng = random.Random(80)
        rates, stated = [], []
        grid = (0.01, 0.02, 0.03, 0.04, 0.05, 0.06)
        for d in grid:
            called, said = [], []
            for _ in range(12):
                run = machine.simulate({"A": 1.0, "B": 1.0 + d, machine.TWIN: 1.0}, rng)
                cells, floor, cutoff = verdicts(run, "B")
                called += cells
                said.append(sensitivity.detectable(machine.ratios(run, machine.TWIN), floor, cutoff))
            rates.append(called.count(paired.SLOWER) / len(called))
            stated.append(statistics.median(said))
        # Where the simulated detection rate crosses 80 %, between two points of the grid.
        i = next(i for i, rate in enumerate(rates) if rate >= 0.8)
        self.assertGreater(i, 0, rates)
        found = grid[i - 1] + (grid[i] - grid[i - 1]) * (0.8 - rates[i - 1]) / (rates[i] - rates[i - 1])
        said = (stated[i - 1] + stated[i]) / 2
        self.assertLess(max(said / found, found / said), 1.5, (found, said, rates, stated))


def crossing(grid, rates, level=sensitivity.POWER):
    """Where the detection rates cross the level, between two points of the grid; None if they do not."""
    i = next((i for i, rate in enumerate(rates) if rate >= level), 0)
    if i == 0:
        return None
    return grid[i - 1] + (grid[i] - grid[i - 1]) * (level - rates[i - 1]) / (rates[i] - rates[i - 1])


def within(stated, simulated, factor=1.5):
    return simulated is not None and max(stated / simulated, simulated / stated) < factor


class Spread(unittest.TestCase):
    def test_summary_by_hand(self):
        # Four cells, one that does not see 100 %: the median of 1, 2, 3 % and "beyond" is 2.5 %; the
        # range has no top; by time (4, 3, 2, 1) the fastest quarter is the 3 % cell, the slowest the 1 %.
        spread = sensitivity.summary([0.01, 0.02, None, 0.03], times=[4.0, 3.0, 2.0, 1.0])
        self.assertEqual((spread.cells, spread.unseen, spread.low, spread.high, spread.fast, spread.slow),
                         (4, 1, 0.01, None, 0.03, 0.01))
        self.assertAlmostEqual(spread.median, 0.025)
        self.assertEqual(spread.text(), "this run tells apart differences of 2.5% or more (the median over 4 cells, "
                         "from 1.0% to over 100 %; 3.0% in the fastest quarter of the cells, 1.0% in the slowest)")
        # More cells beyond 100 % than not: the median is beyond too.
        self.assertIsNone(sensitivity.summary([None, None, 0.01]).median)
        self.assertEqual(sensitivity.summary([0.02]).text(), "this run tells apart differences of 2.0% or more")
        self.assertIsNone(sensitivity.summary([]))

    def test_cells_that_cannot_reject(self):
        # Five rounds cannot reach 5 % with either test; a cell without ratios has no figure.
        cells = [[1.1, 0.9, 1.0, 1.05, 0.95], [], [1.01, 0.99] * 20]
        for test in (paired.SIGN, paired.SIGNED_RANK):
            with self.subTest(test=test):
                figures = sensitivity.per_cell(cells, test=test)
                self.assertEqual(figures[:2], [None, None])
                self.assertLess(figures[2], 0.05)
                self.assertIsNone(sensitivity.detectable(cells[:2], test=test))


if __name__ == "__main__":
    unittest.main()
