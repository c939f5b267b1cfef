"""The position-effect check: does the twin's ratio to its original depend on which of the two ran first?

The twin is the same program as its original, so its ratio should not depend on the order. Each round
gives one figure, the median over the twin's cells of the round's log ratio (the cells of one round share
the machine's state, so the round is the unit); the rounds fall into two groups, twin before original and
twin after it, and the Mann-Whitney U test (mann_whitney.u_test, two-sided) compares the groups. A
p-value below ALPHA gives the warning.
"""
from __future__ import annotations

import dataclasses
import math
import statistics

from strbench.data.metrics import rounded
from strbench.stats import mann_whitney

ALPHA = 0.01


@dataclasses.dataclass(frozen=True)
class PositionEffect:
    before: float | None  # median ratio over the rounds where the twin ran before its original
    after: float | None
    rounds_before: int
    rounds_after: int
    p: float

    def warning(self, twin, original, alpha=ALPHA):
        """The report's warning text, or None when there is no position effect."""
        if self.p >= alpha:
            return None
        change = (self.after / self.before - 1.0) * 100
        return (f"position effect: {twin} against {original} is {abs(change):.1f} % "
                f"{'slower' if change > 0 else 'faster'} when it runs after {original} than before it "
                f"(p = {self.p:.2g}); the run order moves this run's verdicts")

    def record(self):
        return {"before": rounded(self.before, 5), "after": rounded(self.after, 5),
                "rounds_before": self.rounds_before, "rounds_after": self.rounds_after, "p": rounded(self.p, 5)}


def check(ratios, twin_positions, original_positions):
    """ratios: the per-round twin / original ratios of each twin cell (None for none); the positions of
    the twin and the original in each round (order.positions), None where one did not run."""
    groups = ([], [])
    for r, (t, o) in enumerate(zip(twin_positions, original_positions)):
        logs = [math.log(cell[r]) for cell in ratios if r < len(cell) and cell[r] is not None and cell[r] > 0]
        if t is None or o is None or t == o or not logs:
            continue
        groups[t > o].append(statistics.median(logs))

    def median(group):
        return math.exp(statistics.median(group)) if group else None
    return PositionEffect(median(groups[0]), median(groups[1]), len(groups[0]), len(groups[1]),
                          mann_whitney.u_test(groups[0], groups[1]).p)
