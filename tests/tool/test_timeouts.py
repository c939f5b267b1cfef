"""How long a program may run before it is cut."""
import unittest

import support  # noqa: F401 (the package on sys.path)
from strbench.measure import timeouts


class Timeouts(unittest.TestCase):
    def test_they_follow_budget_and_prediction_within_floor_and_ceiling(self):
        for function, seconds, expected in ((timeouts.calibration, 75, 18.75),
                                            (timeouts.calibration, 2, timeouts.FLOOR),
                                            (timeouts.calibration, 86400, timeouts.CEILING),
                                            (timeouts.measured, 0.05, timeouts.FLOOR),
                                            (timeouts.measured, 3, 30),
                                            (timeouts.measured, 600, timeouts.CEILING),
                                            (timeouts.measured, 5000, 10000)):  # --count made it long
            with self.subTest(function=function.__name__, seconds=seconds):
                self.assertEqual(function(seconds), expected)


if __name__ == "__main__":
    unittest.main()
