"""The signed-rank test's detectable difference, in closed form, against its power on the simulated
machine: one long run per round, and the median of several short ones."""
import random
import statistics
import unittest

import machine
import support  # noqa: F401  (the package on sys.path)
from strbench.stats import paired, sensitivity
from test_sensitivity import crossing, verdicts, within


class SignedRank(unittest.TestCase):
    """The signed-rank test's closed form against its simulated power: B d slower than A."""

    def simulated(self, grid, runs, rng, **machine_options):
        """Per d: the share of B's cells called slower, and per run the stated figures (the median of
        the cells' own, the pooled one), medians over the runs."""
        rates, per_cell, pooled = [], [], []
        for d in grid:
            called, cells, pools = [], [], []
            for _ in range(runs):
                run = machine.simulate({"A": 1.0, "B": 1.0 + d, machine.TWIN: 1.0}, rng, **machine_options)
                found, floor, cutoff = verdicts(run, "B", paired.SIGNED_RANK)
                called += found
                ratios = machine.ratios(run, machine.TWIN)
                cells.append(sensitivity.summary(sensitivity.per_cell(ratios, floor, cutoff,
                                                                      test=paired.SIGNED_RANK)).median)
                pools.append(sensitivity.detectable(ratios, floor, cutoff, test=paired.SIGNED_RANK))
            rates.append(called.count(paired.SLOWER) / len(called))
            per_cell.append(statistics.median(cells))
            pooled.append(statistics.median(pools))
        return rates, per_cell, pooled

    def test_stated_difference_matches_the_simulation(self):
        # One long run per round (64 rounds), and the median of 4 short runs alternating (48 rounds).
        for options, grid in (({}, (0.01, 0.02, 0.03, 0.04)),
                              ({"samples": 4, "rounds": 48, "cells": 12}, (0.01, 0.015, 0.02, 0.03, 0.04))):
            with self.subTest(**options):
                rates, per_cell, pooled = self.simulated(grid, 6, random.Random(81), **options)
                found = crossing(grid, rates)
                i = next(i for i, rate in enumerate(rates) if rate >= sensitivity.POWER)
                for stated in ((per_cell[i - 1] + per_cell[i]) / 2, (pooled[i - 1] + pooled[i]) / 2):
                    self.assertTrue(within(stated, found), (stated, found, rates, per_cell, pooled))


if __name__ == "__main__":
    unittest.main()
