"""How long a program may run before it is cut: from the budget for the calibration runs, from
the calibration's prediction for the measured ones, always within a floor and a ceiling."""
from __future__ import annotations

FLOOR = 5.0  # seconds: start-up, wine included, stays well under this
CEILING = 1800.0
CALIBRATION_SHARE = 0.25  # of the budget, for one calibration run
PREDICTION_FACTOR = 10  # a measured run may take this many times its prediction


def _within(seconds):
    return min(CEILING, max(FLOOR, seconds))


def calibration(budget_seconds):
    """A calibration run (a short count): a quarter of the budget, within the floor and the ceiling."""
    return _within(CALIBRATION_SHARE * budget_seconds)


def measured(predicted_seconds):
    """A measured run predicted to take predicted_seconds: ten times that, within the floor and the
    ceiling, but never under twice the prediction, so that a run --count makes long is not cut."""
    return max(_within(PREDICTION_FACTOR * predicted_seconds), 2 * predicted_seconds)
