"""The signed-rank test's detectable difference against its power on the simulated machine, with one
long run per round and with the median of several short ones."""
import random
import statistics
import unittest

import machine
import support  # noqa: F401  (the package on sys.path)
from strbench.stats import paired, sensitivity
from test_sensitivity import crossing, verdicts, within


class SignedRank(unittest.TestCase):
    """The signed-rank test's figure against its simulated power: B d slower than A."""

    def simulated(self, grid, runs, rng, **machine_options):
        """Per d: the share of B's cells called slower, and the stated figures of the runs (the median of
        the cells' own, the pooled one), the medians over the runs and the grid."""
        rates, per_cell, pooled = [], [], []
        for d in grid:
            called = []
            for _ in range(runs):
                run = machine.simulate({"A": 1.0, "B": 1.0 + d, machine.TWIN: 1.0}, rng, **machine_options)
                found, floor, cutoff = verdicts(run, "B", paired.SIGNED_RANK)
                called += found
                ratios = machine.ratios(run, machine.TWIN)
                per_cell.append(sensitivity.summary(sensitivity.per_cell(ratios, floor, cutoff,
                                                                         test=paired.SIGNED_RANK)).median)
                pooled.append(sensitivity.detectable(ratios, floor, cutoff, test=paired.SIGNED_RANK))
            rates.append(called.count(paired.SLOWER) / len(called))
        return rates, statistics.median(per_cell), statistics.median(pooled)

    def test_stated_difference_matches_the_simulation(self):
        # One long run per round (64 rounds), and the median of 4 short runs alternating (48 rounds).
        for options, grid in (({"cells": 15}, (0.01, 0.02, 0.03, 0.04)),
                              ({"samples": 4, "rounds": 48, "cells": 12}, (0.01, 0.015, 0.02, 0.03))):
            with self.subTest(**options):
                rates, per_cell, pooled = self.simulated(grid, 4, random.Random(81), **options)
                found = crossing(grid, rates)
                for stated in (per_cell, pooled):
                    self.assertTrue(within(stated, found), (stated, found, rates, per_cell, pooled))


if __name__ == "__main__":
    unittest.main()
