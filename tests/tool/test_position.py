"""The position-effect check: the twin against its original, by which of the two ran first."""
import random
import unittest

import machine
import support  # noqa: F401  (the package on sys.path)
from strbench.stats import order, position


def check(run):
    where = order.positions(run.orders)
    return position.check(machine.ratios(run, machine.TWIN), where[machine.TWIN], where["A"])


class Check(unittest.TestCase):
    def test_recorded_by_hand(self):
        # Twin after its original in rounds 0 and 2, 10 % slower there; before it in 1 and 3, 10 % faster.
        ratios = [[1.1, 0.9, 1.1, 0.9], [1.12, 0.91, None, 0.88]]
        result = position.check(ratios, [1, 0, 1, 0], [0, 1, 0, 1])
        self.assertEqual((result.rounds_before, result.rounds_after), (2, 2))
        self.assertAlmostEqual(result.after, 1.1, places=2)
        self.assertAlmostEqual(result.before, 0.9, places=2)
        # Rounds where one of the two did not run do not count.
        self.assertEqual(position.check(ratios, [1, None, 1, 0], [0, 1, None, 1]).rounds_before, 1)

    def test_warning_text(self):
        effect = position.PositionEffect(0.95, 1.045, 32, 32, 0.0004)
        self.assertEqual(effect.warning("gcc twin", "gcc"),
                         "position effect: gcc twin against gcc is 10.0 % slower when it runs after gcc than "
                         "before it (p = 0.0004); the run order moves this run's verdicts")
        self.assertIsNone(position.PositionEffect(0.99, 1.0, 32, 32, 0.2).warning("gcc twin", "gcc"))

    def test_not_enough_rounds(self):
        # The U test's smallest p with every round of one group above the other: 5 and 5 rounds reach
        # 0.012 (z = 12 / 4.79), not 1 %; 6 and 6 reach 0.0051 (z = 17.5 / 6.24). With fewer the check says
        # it could not have seen an effect, as from no rounds at all (--repetitions 1).
        self.assertAlmostEqual(position.least_p(5, 5), 0.0122, places=4)
        self.assertAlmostEqual(position.least_p(6, 6), 0.0051, places=4)
        for before, after, enough in ((0, 0, False), (2, 2, False), (5, 5, False), (6, 6, True), (32, 32, True),
                                      (40, 0, False)):
            with self.subTest(before=before, after=after):
                effect = position.PositionEffect(None, None, before, after, 1.0)
                self.assertEqual(effect.enough, enough)
                self.assertEqual(effect.record()["enough"], enough)
                self.assertEqual(effect.text("gcc twin", "gcc") is None, enough)
        self.assertEqual(position.check([[1.1]], [1], [0]).text("gcc twin", "gcc"),
                         "not enough rounds: gcc twin ran before gcc in 0 rounds and after it in 1, where the check "
                         "needs about 6 of each to see a position effect")

    def test_fires_on_a_simulated_effect_and_stays_quiet_without(self):
        rng = random.Random(6)
        for effect, fired in ((0.02, 10), (0.0, 0)):
            with self.subTest(effect=effect):
                results = [check(machine.simulate({"A": 1.0, "B": 1.2, machine.TWIN: 1.0}, rng,
                                                  position_effect=effect)) for _ in range(10)]
                self.assertEqual(sum(r.warning(machine.TWIN, "A") is not None for r in results), fired)


if __name__ == "__main__":
    unittest.main()
