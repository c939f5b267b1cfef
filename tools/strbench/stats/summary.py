"""Statistics of one cell: the repetitions of one (configuration, program, technique, input set)."""
from __future__ import annotations

import dataclasses
import math
import statistics

STATS = ("min", "median")
# A spread at or above this marks a cell as unstable.
UNSTABLE_SPREAD = 0.05
# The programs print microseconds with three decimals, so every value is a whole number of ns.
RESOLUTION_NS = 1.0
# At or below this one step of the programs' output is 5 % of the value or more.
NEAR_RESOLUTION_NS = 20.0

SPREAD_TEXT = "(median - min) / min over the repetitions"
# With 3 or more repetitions, a minimum this far below every other value is a lone fast reading.
LONE_MIN_GAP = 0.10


@dataclasses.dataclass(frozen=True)
class Summary:
    n: int  # repetitions with a value
    missing: int  # repetitions without one ("---" or a failed run)
    min: float | None
    median: float | None
    mean: float | None
    stdev: float | None
    cv: float | None
    spread: float | None
    runner_up: float | None = None  # the second smallest value

    @property
    def lone_min(self):
        """The minimum stands alone: LONE_MIN_GAP or more below every other repetition."""
        return (self.n >= 3 and self.min is not None and self.min > 0 and self.runner_up is not None
                and (self.runner_up - self.min) / self.min >= LONE_MIN_GAP)

    def headline(self, stat):
        if stat not in STATS:
            raise ValueError(f"unknown statistic {stat!r}")
        return getattr(self, stat)

    @property
    def unstable(self):
        return self.spread is not None and self.spread >= UNSTABLE_SPREAD

    @property
    def near_resolution(self):
        return self.min is not None and self.min <= NEAR_RESOLUTION_NS


def summarise(values):
    """values: ns per line of each repetition, None where there is none."""
    present = [v for v in values if v is not None]
    missing = len(values) - len(present)
    if not present:
        return Summary(0, missing, None, None, None, None, None, None)
    low = min(present)
    median = statistics.median(present)
    mean = statistics.fmean(present)
    stdev = cv = spread = None
    if len(present) >= 2:
        stdev = statistics.stdev(present)
        cv = stdev / mean if mean > 0 else None
        spread = (median - low) / low if low > 0 else None
    runner_up = sorted(present)[1] if len(present) >= 2 else None
    return Summary(len(present), missing, low, median, mean, stdev, cv, spread, runner_up)


def ratio(value, reference):
    if value is None or reference is None or reference <= 0 or math.isnan(reference):
        return None
    return value / reference
