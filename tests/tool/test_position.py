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

    def test_fires_on_a_simulated_effect_and_stays_quiet_without(self):
        rng = random.Random(6)
        for effect, fired in ((0.02, 10), (0.0, 0)):
            with self.subTest(effect=effect):
                results = [check(machine.simulate({"A": 1.0, "B": 1.2, machine.TWIN: 1.0}, rng,
                                                  position_effect=effect)) for _ in range(10)]
                self.assertEqual(sum(r.warning(machine.TWIN, "A") is not None for r in results), fired)


if __name__ == "__main__":
    unittest.main()
