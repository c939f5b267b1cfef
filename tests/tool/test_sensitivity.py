"""The smallest difference a run can see, and the simulated machine's verdicts it stands for."""
import math
import random
import statistics
import unittest

import machine
import support  # noqa: F401  (the package on sys.path)
from strbench.stats import correction, paired, sensitivity


def verdicts(run, name):
    """The run's verdict procedure on the table of the twin's and name's cells against "A": each cell's
    sign test, Benjamini-Hochberg over the table, the twin's noise floor. Returns (name's verdicts, the
    floor, the table's cut-off)."""
    twin = [paired.compare(a, b) for a, b in machine.pairs(run, machine.TWIN)]
    other = [paired.compare(a, b) for a, b in machine.pairs(run, name)]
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


if __name__ == "__main__":
    unittest.main()
