"""The held-out noise check: halves balanced for position, false alarms counted on the other half."""
import random
import unittest

import machine
import support  # noqa: F401  (the package on sys.path)
from strbench.stats import order, noise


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

    def test_cells_without_rounds_in_a_half_do_not_count(self):
        result = noise.held_out([([1.0, None], [1.0, 1.0])], [0, 1])
        self.assertEqual((result.cells, result.judged, result.floors), (0, 0, (None, None)))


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

    def test_a_biased_twin_is_caught(self):
        # A twin 4 % slower than its original, which an in-sample floor would hide: the sign test on the
        # other half calls most cells different.
        run = machine.simulate({"A": 1.0, "B": 1.2, machine.TWIN: 1.04}, random.Random(3))
        result = noise.held_out(machine.pairs(run, machine.TWIN), noise.halves(64, order.cycle_length(3)))
        self.assertGreater(result.sign, result.judged / 2)


if __name__ == "__main__":
    unittest.main()
