"""The held-out noise check: halves balanced for position, false alarms counted on the other half."""
import math
import random
import unittest

import machine
import support  # noqa: F401  (the package on sys.path)
from strbench.stats import order, noise, paired


class Halves(unittest.TestCase):
    def test_alternate_cycles(self):
        # rounds, cycle length, halves
        for rounds, cycle, expected in (
                (8, 2, [0, 0, 1, 1, 0, 0, 1, 1]),
                (7, 3, [0, 0, 0, 1, 1, 1, 0]),  # a partial last cycle
                (5, 3, [0, 1, 0, 1, 0]),  # fewer than two cycles: alternate rounds
                (0, 4, [])):
            with self.subTest(rounds=rounds, cycle=cycle):
                self.assertEqual(noise.halves(rounds, cycle), expected)

    def test_each_half_balanced_for_position(self):
        for m in range(2, 7):
            with self.subTest(m=m):
                names = [f"c{i}" for i in range(m)]
                rounds = 4 * order.cycle_length(m)
                half_of = noise.halves(rounds, order.cycle_length(m))
                for half in (0, 1):
                    orders = [order.round_order(names, r) for r in range(rounds) if half_of[r] == half]
                    for where in order.positions(orders).values():
                        self.assertEqual(len(set(where.count(p) for p in range(m))), 1)


class HeldOut(unittest.TestCase):
    def test_a_twin_that_differs_only_in_one_half(self):
        # Cell 0 is 10 % slower in half 1 only, so the floor of half 1 (the larger of the two deviations,
        # 10 %) judges half 0, where nothing differs, and half 0's floor (0: both medians are 1) judges
        # half 1: the sign test and the floor call cell 0 different there, not cell 1. Table-wide, over
        # two cells, too.
        half_of = [0] * 8 + [1] * 8
        original = [100.0] * 16
        slow_later = [101.0, 99.0] * 4 + [110.0] * 8
        steady = [101.0, 99.0] * 8
        result = noise.held_out([(slow_later, original), (steady, original)], half_of)
        self.assertEqual((result.cells, result.judged, result.sign, result.floor, result.table), (2, 4, 1, 1, 1))
        self.assertAlmostEqual(result.floors[0], 0.0)
        self.assertAlmostEqual(result.floors[1], 0.1)
        self.assertEqual(result.text("gcc twin", "gcc"), "gcc twin against gcc, held out: 1 of 4 cell halves called "
                         "different by the sign test, 1 with the floor, 1 table-wide")
        self.assertEqual(result.record()["sign_test_alarms"], 1)
        # Each of the 4 judged halves has 8 rounds, where the sign test at 5 % really rejects 2 / 256 (all
        # 8 one way) and the signed-rank test 10 / 256 (W+ <= 3 or >= 33: 5 patterns of 256 each side).
        self.assertAlmostEqual(result.expected, 4 * 2 / 256)
        ranked = noise.held_out([(slow_later, original), (steady, original)], half_of, test=paired.SIGNED_RANK)
        self.assertAlmostEqual(ranked.expected, 4 * 10 / 256)
        self.assertEqual(ranked.text("gcc twin", "gcc", expected=True),
                         f"gcc twin against gcc, held out: {ranked.sign} of 4 cell halves called different by the "
                         "signed-rank test (0.2 expected from the test's exact size), "
                         f"{ranked.floor} with the floor, {ranked.table} table-wide")

    def test_cells_without_rounds_in_a_half_do_not_count(self):
        result = noise.held_out([([1.0, None], [1.0, 1.0])], [0, 1])
        self.assertEqual((result.cells, result.judged, result.floors), (0, 0, (None, None)))


class Tails(unittest.TestCase):
    def test_by_hand(self):
        # Poisson(1): P(X >= 3) = 1 - e^-1 (1 + 1 + 1/2). A mean of 2 with a variance of 4 is the negative
        # binomial of size 2 and p 1/2, P(X = i) = (i + 1) / 2^(i + 2): P(X >= 3) = 1 - 1/4 - 2/8 - 3/16.
        for k, mean, variance, expected in ((3, 1.0, 1.0, 1 - 2.5 / math.e), (0, 1.0, 1.0, 1.0),
                                            (3, 2.0, 4.0, 0.3125), (1, 0.0, 0.0, 0.0),
                                            (40, 2.0, 2.0, sum(math.exp(-2) * 2 ** i / math.factorial(i)
                                                               for i in range(40, 80)))):
            with self.subTest(k=k, mean=mean, variance=variance):
                self.assertAlmostEqual(noise.alarms_tail(k, mean, variance), expected, delta=1e-12 + 1e-9 * expected)

    def test_two_alarms_together(self):
        # Independent statistics: the product of the two chances; a correlation of 0.5 against a sum over a
        # grid of the bivariate normal density; either sign alike; nearly the same statistic: nearly the
        # chance of one.
        z = 1.959964
        self.assertAlmostEqual(noise.both_alarms(0.0, z), 0.05 ** 2, delta=1e-5)
        rho, step = 0.5, 0.02
        grid = [z + step * (i + 0.5) for i in range(300)]
        scale = 1 / (2 * math.pi * math.sqrt(1 - rho ** 2))
        corner = sum(scale * math.exp(-(x * x - 2 * rho * x * y + y * y) / (2 * (1 - rho ** 2)))
                     for x in grid for y in grid) * step * step  # both beyond z
        opposite = sum(scale * math.exp(-(x * x + 2 * rho * x * y + y * y) / (2 * (1 - rho ** 2)))
                       for x in grid for y in grid) * step * step  # one beyond z, the other below -z
        self.assertAlmostEqual(noise.both_alarms(rho, z), 2 * (corner + opposite), delta=2e-5)
        self.assertAlmostEqual(noise.both_alarms(-rho, z), noise.both_alarms(rho, z), delta=1e-9)
        self.assertGreater(noise.both_alarms(0.999, z), 0.045)


class Simulated(unittest.TestCase):
    """A/A: the twin against its original on the simulated machine, 100 tables of 50 cells, 64 rounds."""

    def test_false_alarms_held_out(self):
        rng = random.Random(15)
        judged = sign = floor = 0
        tables_with_alarms = 0
        for _ in range(100):
            run = machine.simulate({"A": 1.0, "B": 1.2, machine.TWIN: 1.0}, rng)
            result = noise.held_out(machine.pairs(run, machine.TWIN), noise.halves(64, order.cycle_length(3)))
            judged += result.judged
            sign += result.sign
            floor += result.floor
            tables_with_alarms += result.table > 0
        self.assertLessEqual(sign / judged, 0.05)
        self.assertLessEqual(floor, sign)
        # Table-wide: for a table of identical columns, any false verdict is a table with one.
        self.assertLessEqual(tables_with_alarms / 100, 0.05)

    def test_signed_rank_false_alarms_held_out(self):
        # The signed-rank test: at most 5 % false alarms held out, with one run per round and with the median
        # of 4 short runs alternating.
        rng = random.Random(17)
        for options, tables in (({}, 20), ({"samples": 4, "cells": 15}, 8)):
            with self.subTest(**options):
                judged = alarms = 0
                for _ in range(tables):
                    run = machine.simulate({"A": 1.0, "B": 1.2, machine.TWIN: 1.0}, rng, **options)
                    result = noise.held_out(machine.pairs(run, machine.TWIN), noise.halves(64, 3),
                                            test=paired.SIGNED_RANK)
                    judged += result.judged
                    alarms += result.sign
                self.assertLessEqual(alarms / judged, 0.05)

    def test_clustered_alarms_do_not_warn(self):
        # A machine whose level switches every round or so, without a position effect: the cells' alarms
        # come in clusters, and a Poisson tail at the test's expected alarms warns on honest runs; the
        # spread from the cells' correlation rarely does.
        rng = random.Random(18)
        warned = poisson = 0
        for _ in range(30):
            run = machine.simulate({"A": 1.0, "B": 1.2, machine.TWIN: 1.0}, rng, stay_rounds=1.0, position_effect=0.0)
            result = noise.held_out(machine.pairs(run, machine.TWIN), noise.halves(64, 3), test=paired.SIGNED_RANK)
            warned += result.warning(machine.TWIN, "A") is not None
            poisson += noise.poisson_tail(result.sign, result.expected) < noise.SURPRISE
        self.assertLessEqual(warned, 1)
        self.assertGreaterEqual(poisson, 3)

    def test_a_twin_slightly_off_warns(self):
        # A twin 2 % slower than its original: more held-out alarms than the test's exact size allows, in
        # most runs.
        rng = random.Random(16)
        results = [noise.held_out(machine.pairs(machine.simulate({"A": 1.0, "B": 1.2, machine.TWIN: 1.02}, rng),
                                                machine.TWIN), noise.halves(64, 3), test=paired.SIGNED_RANK)
                   for _ in range(12)]
        self.assertGreaterEqual(sum(r.surprising for r in results), 8, [r.sign for r in results])
        warning = results[0].warning("gcc twin", "gcc")
        self.assertRegex(warning, r"^held-out false alarms beyond chance: gcc twin against gcc, \d+ of 100 cell "
                         r"halves called different by the signed-rank test, where its exact size expects \d\.\d \(a "
                         r"chance of [0-9.e-]+\); the rounds are less alike than the test assumes, so this run's "
                         r"verdicts are less sure than their 5 % says$")

    def test_a_biased_twin_is_caught(self):
        # A twin 4 % slower than its original, which an in-sample floor would hide: the sign test on the
        # other half calls most cells different.
        run = machine.simulate({"A": 1.0, "B": 1.2, machine.TWIN: 1.04}, random.Random(3))
        result = noise.held_out(machine.pairs(run, machine.TWIN), noise.halves(64, order.cycle_length(3)))
        self.assertGreater(result.sign, result.judged / 2)


if __name__ == "__main__":
    unittest.main()


class Lean(unittest.TestCase):
    """The twin's lean over its cells, on simulated runs whose answer is known: programs of 24, 3, 3, 20
    and 45 cells, each round moving a program's cells together by a shared step as well as each by its own."""

    SIZES = (24, 3, 3, 20, 45)

    def runs(self, seed, shared, own=0.4, shift=0.0, rounds=32, runs=40):
        rng = random.Random(seed)
        found = []
        for _ in range(runs):
            cells = []
            for size in self.SIZES:
                steps = [rng.gauss(0.0, shared) for _ in range(rounds)]
                for _ in range(size):
                    twin = [math.exp((shift + step + rng.gauss(0.0, own)) / 100) for step in steps]
                    cells.append((twin, [1.0] * rounds))
            found.append(noise.lean(cells))
        return found

    def test_shared_rounds_fool_the_plain_sign_test_not_the_one_that_counts_them(self):
        for shared, plain_at_least, counted_at_most in ((0.0, 0, 4), (0.4, 12, 4)):
            with self.subTest(shared=shared):
                found = self.runs(1, shared)
                self.assertEqual({f.cells for f in found}, {95})
                plain = sum(1 for f in found if f.p < 0.05)
                counted = sum(1 for f in found if f.shared < 0.05)
                self.assertGreaterEqual(plain, plain_at_least)  # 2 of 40 expected without the shared step
                self.assertLessEqual(counted, counted_at_most)
                self.assertLessEqual(plain if shared == 0.0 else counted, 4)

    def test_a_lean_of_the_whole_twin_is_still_found(self):
        found = self.runs(2, 0.4, shift=0.15)
        self.assertGreaterEqual(sum(1 for f in found if f.shared < 0.05), 30)
        self.assertTrue(all(f.below < f.above for f in found[:5]))

    def test_cells_at_exactly_one_drop_out(self):
        found = noise.lean([([1.0, 1.0], [1.0, 1.0]), ([1.01, 1.02], [1.0, 1.0]), ([0.99, None], [1.0, 1.0])])
        self.assertEqual((found.cells, found.below, found.above), (2, 1, 1))
        self.assertEqual(found.shared, 1.0)
