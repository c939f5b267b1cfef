"""Each twin cell's own detectable difference where cells differ widely, against the simulated power of
the fastest and the slowest cells."""
import random
import statistics
import unittest

import machine
import support  # noqa: F401  (the package on sys.path)
from strbench.stats import paired, sensitivity
from test_sensitivity import crossing, verdicts, within


class FastAndSlowCells(unittest.TestCase):
    """The signed-rank test's figures per cell against its simulated power, where cells differ widely."""

    def test_fast_and_slow_cells_each_as_simulated(self):
        # Cells whose own jitter falls with their time (12 % at the fastest, 2 % at the slowest), the runs'
        # shared jitter small: the fastest and the slowest quarter of the cells, stated and simulated.
        grid = (0.02, 0.03, 0.04, 0.05, 0.06, 0.08, 0.1)
        rng = random.Random(7)
        rates = {"fast": [], "slow": []}
        stated = {"fast": [], "slow": []}
        for d in grid:
            called = {"fast": [], "slow": []}
            said = {"fast": [], "slow": []}
            for _ in range(4):
                run = machine.simulate({"A": 1.0, "B": 1.0 + d, machine.TWIN: 1.0}, rng, run_jitter=0.01,
                                       cell_jitter=lambda base: 0.004 + 6.0 / base)
                found, floor, cutoff = verdicts(run, "B", paired.SIGNED_RANK)
                figures = sensitivity.per_cell(machine.ratios(run, machine.TWIN), floor, cutoff,
                                               test=paired.SIGNED_RANK)
                times = [run.base[key] for key in run.cells]
                spread = sensitivity.summary(figures, times)
                by_time = sorted(range(len(times)), key=times.__getitem__)
                quarter = len(by_time) // 4
                for name, cells, figure in (("fast", by_time[:quarter], spread.fast),
                                            ("slow", by_time[-quarter:], spread.slow)):
                    called[name] += [found[i] for i in cells]
                    said[name].append(figure)
            for name in rates:
                rates[name].append(called[name].count(paired.SLOWER) / len(called[name]))
                stated[name].append(statistics.median(said[name]))
        for name in rates:
            with self.subTest(name):
                found = crossing(grid, rates[name])
                self.assertTrue(within(statistics.median(stated[name]), found), (found, rates, stated))
        self.assertGreater(statistics.median(stated["fast"]), 1.5 * statistics.median(stated["slow"]))


if __name__ == "__main__":
    unittest.main()
