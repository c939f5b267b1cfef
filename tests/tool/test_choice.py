"""The choice between the sign test and the signed-rank test, from the twin: which sees more where the
rounds' ratios fall in lumps, and what the chosen one keeps."""
import random
import statistics
import unittest

import machine
import support  # noqa: F401  (the package on sys.path)
from strbench.stats import noise, paired, sensitivity
from test_sensitivity import crossing, verdicts, within

# A machine that changes speed about every other run: a third of the rounds or so put the twin and its
# original on different levels, a ratio near 2 or 1/2, the rest near 1.
LUMPY = {"stay_rounds": 0.4, "run_jitter": 0.01, "cell_jitter": 0.01, "cells": 10}


class Choice(unittest.TestCase):
    def test_the_test_that_sees_more(self):
        # machine, the test chosen in each of 3 runs
        rng = random.Random(5)
        for options, chosen in (({"cells": 10}, paired.SIGNED_RANK),
                                ({"cells": 10, "samples": 4, "rounds": 48}, paired.SIGNED_RANK),
                                (LUMPY, paired.SIGN),
                                ({**LUMPY, "samples": 5}, paired.SIGNED_RANK)):  # the median of 5 runs: no lumps
            with self.subTest(**options):
                runs = [machine.simulate({"A": 1.0, "B": 1.2, machine.TWIN: 1.0}, rng, **options) for _ in range(3)]
                self.assertEqual({sensitivity.choose(machine.ratios(run, machine.TWIN)) for run in runs}, {chosen})

    def test_lumps_as_stated_and_held_out(self):
        # On the lumpy machine the sign test's figure is as simulated, the signed-rank test's several times
        # larger; the chosen test keeps its false alarms held out under 5 %.
        grid = (0.02, 0.04, 0.06, 0.1)
        rng = random.Random(82)
        rates, stated = [], {paired.SIGN: [], paired.SIGNED_RANK: []}
        for d in grid:
            called = []
            for _ in range(3):
                run = machine.simulate({"A": 1.0, "B": 1.0 + d, machine.TWIN: 1.0}, rng, **LUMPY)
                found, floor, cutoff = verdicts(run, "B", paired.SIGN)
                called += found
                for test, figures in stated.items():
                    figures.append(sensitivity.summary(sensitivity.per_cell(machine.ratios(run, machine.TWIN), floor,
                                                                            cutoff, test=test)).median)
            rates.append(called.count(paired.SLOWER) / len(called))
        sign = statistics.median(stated[paired.SIGN])
        self.assertTrue(within(sign, crossing(grid, rates)), (sign, rates))
        self.assertGreater(statistics.median(stated[paired.SIGNED_RANK]), 3 * sign)
        judged = alarms = 0
        for _ in range(50):  # the alarms come in clusters: many small tables
            run = machine.simulate({"A": 1.0, "B": 1.2, machine.TWIN: 1.0}, rng, **{**LUMPY, "cells": 5})
            test = sensitivity.choose(machine.ratios(run, machine.TWIN))
            result = noise.held_out(machine.pairs(run, machine.TWIN), noise.halves(64, 3), test=test)
            judged += result.judged
            alarms += result.sign
        self.assertLessEqual(alarms / judged, 0.05)


if __name__ == "__main__":
    unittest.main()
