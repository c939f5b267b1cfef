"""The smallest difference a run can see: the difference d that the run's verdict procedure calls
"faster" or "slower" 80 % of the time, from the twin's per-round ratios.

A configuration that differs by d would give, in each round, the twin's ratio times 1 + d (slower) or
divided by it (faster). Resampling a cell's n twin ratios with replacement and scaling them, the number
of rounds above 1 is exactly Binomial(n, q), q the share of the cell's ratios above 1 / (1 + d); so
the resampling is computed, not drawn. A verdict needs two things:

- the sign test below the table's cut-off (correction.cutoff: the p-value the table-wide correction
  requires), which is at least K of n rounds on one side;
- the median beyond the noise floor, which is more than half of the rounds beyond 1 + floor.

Both grow with the same rounds; the chance of both is taken as the smaller of the two chances, the
upper end of what it can be (the lower, their product, holds as well since the two are positively
related). The power at d is that chance averaged over the twin's cells and the two directions, and d
is found by bisection between 0 and 100 %.

For the signed-rank test the same resampling is computed through the moments of W+. W+ counts the
pairs i <= j of rounds whose log ratios sum above 0 (the Walsh averages above 0); for n rounds drawn
with replacement from the cell's log ratios shifted by log(1 + d), its mean and variance follow from
four chances, each counted by one bisection per ratio: that a ratio is above 1, that the sum of two is
above 0, that a ratio and its sum with another are, that two sums sharing one round are (the variance
of a U statistic, as in Lehmann's Nonparametrics). W+ is then taken as normal, against the test's exact
critical value at the cut-off; the Hodges-Lehmann estimate clears the floor where more than half of
the Walsh averages do, which is the same count at the shift less log(1 + floor). The scatter counts as
measured: the lumps of a machine that changed speed between the two runs of a round, which make the
signed-rank test weaker than the sign test, weigh as they are, where a normal model would not see
them. A cell of more than QUANTILES rounds is counted on that many of its quantiles, its rounds still
n, so that a figure stays cheap in the thousands of rounds.

Which test sees more depends on the scatter, and the twin measures it: near normal, the signed-rank test
sees differences about 0.8 times those of the sign test; where some rounds' ratios lie in lumps far
from 1 (the machine changed speed between the two runs of the round: on the simulated machine a third
of the rounds at a ratio near 2 or 1/2, in the tests' recorded default run about half near 1.6 or
1/1.6), the sign test, which only counts the sides, sees smaller ones, up to several times. choose
picks the test of the smaller figure, from the twin alone; the verdicts' false alarms stay what each
test's are, since the choice reads the scatter's shape, not where it lies, and the held-out check
counts them.

per_cell gives each twin cell's own figure, where cells differ widely (a fast cell near the printed
resolution against a slow one); summary states their median, range and, given the cells' times, the
figures of the fastest and the slowest quarter.
"""
from __future__ import annotations

import bisect
import dataclasses
import functools
import itertools
import math
import operator
import statistics

from strbench.data.metrics import rounded
from strbench.stats import paired, signed_rank

POWER = 0.8
LARGEST = 1.0  # differences beyond 100 % are not searched for
QUANTILES = 256  # the signed-rank figure of a cell of more rounds counts on this many of its quantiles
_NORMAL = statistics.NormalDist()


@functools.lru_cache(maxsize=4096)
def _at_least(k, n, j):
    """P(X >= k) for X ~ Binomial(n, j / n), summed from k outwards until the terms no longer count.
    The chance is a share of the n rounds, so a cell's search asks for few distinct ones."""
    if k <= 0 or j >= n:
        return 1.0 if k <= n else 0.0
    if k > n or j <= 0:
        return 0.0
    q = j / n
    log_q, log_r, log_n = math.log(q), math.log1p(-q), math.lgamma(n + 1)

    def pmf(i):
        return math.exp(log_n - math.lgamma(i + 1) - math.lgamma(n - i + 1) + i * log_q + (n - i) * log_r)

    upper = k > n * q  # sum the side of k that holds the smaller mass, away from the mode
    total, i, step = 0.0, (k if upper else k - 1), (1 if upper else -1)
    while 0 <= i <= n:
        term = pmf(i)
        total += term
        if term == 0.0 or term < 1e-17 * total:  # the terms only fall away from the mode: 0 stays 0
            break
        i += step
    return total if upper else 1.0 - total


def _needed(n, cutoff):
    """The fewest of n rounds on one side for a sign test below cutoff; None when n rounds cannot."""
    if n == 0:
        return None
    tail = paired.lower_tail(n)
    rarer = [j for j in range(len(tail)) if 2.0 * tail[j] < cutoff]
    return n - rarer[-1] if rarer else None


def _sign_power(cells, d, floor):
    total = 0.0
    for xs, needed in cells:
        n = len(xs)
        if needed is None:
            continue
        majority = n // 2 + 1
        slower_sign = n - bisect.bisect_right(xs, 1.0 / (1.0 + d))
        slower_floor = n - bisect.bisect_right(xs, (1.0 + floor) / (1.0 + d))
        faster_sign = bisect.bisect_left(xs, 1.0 + d)
        faster_floor = bisect.bisect_left(xs, (1.0 + d) / (1.0 + floor))
        for sign, beyond in ((slower_sign, slower_floor), (faster_sign, faster_floor)):
            total += min(_at_least(needed, n, sign), _at_least(majority, n, beyond)) / 2
    return total / len(cells)


def _rank_cell(xs, cutoff):
    """A cell for the signed-rank figure: (its sorted log ratios, or QUANTILES of their quantiles; its
    rounds n; the critical value c: W+ <= c or W+ >= n (n + 1) / 2 - c rejects at the cut-off), or None
    where n rounds cannot reject."""
    n = len(xs)
    if n <= signed_rank.EXACT_LIMIT:
        c = signed_rank.critical(n, cutoff) if n else None
    else:
        z = _NORMAL.inv_cdf(1.0 - cutoff / 2.0)
        c = math.floor(n * (n + 1) / 4.0 - z * math.sqrt(n * (n + 1) * (2 * n + 1) / 24.0) - 0.5)
    if c is None or c < 0:
        return None
    logs = [math.log(r) for r in xs]
    if n > QUANTILES:
        logs = [logs[(2 * k + 1) * n // (2 * QUANTILES)] for k in range(QUANTILES)]
    return logs, n, c


def _moments(logs, n, shift):
    """The mean and variance of W+ over n rounds drawn from the logs moved by shift."""
    k = len(logs)
    beyond = [k - b for b in map(bisect.bisect_right, itertools.repeat(logs, k), [-2.0 * shift - x for x in logs])]
    positive = k - bisect.bisect_right(logs, -shift)  # the largest logs, those above 0 once moved
    p1 = positive / k
    p2 = sum(beyond) / k ** 2  # a sum of two above 0
    p3 = sum(beyond[k - positive:]) / k ** 2  # a log and its sum with another
    p4 = sum(map(operator.mul, beyond, beyond)) / k ** 3  # two sums with one log in common
    mean = n * p1 + n * (n - 1) / 2.0 * p2
    variance = (n * p1 * (1.0 - p1) + n * (n - 1) / 2.0 * p2 * (1.0 - p2) + n * (n - 1) * (n - 2) * (p4 - p2 * p2)
                + 2.0 * n * (n - 1) * (p3 - p1 * p2))
    return mean, math.sqrt(max(variance, 1e-12))


def _rank_power(cell, d, floor):
    """A signed-rank cell's chance of a verdict at d, averaged over the two directions."""
    if cell is None:
        return 0.0
    logs, n, c = cell
    half = n * (n + 1) / 4.0
    shift, clear = math.log1p(d), math.log1p(floor)
    mean, sd = _moments(logs, n, shift)
    test = _NORMAL.cdf((mean - (2.0 * half - c - 0.5)) / sd)
    mean, sd = _moments(logs, n, shift - clear) if clear else (mean, sd)
    slower = min(test, _NORMAL.cdf((mean - half) / sd))
    mean, sd = _moments(logs, n, -shift)
    test = _NORMAL.cdf((c + 0.5 - mean) / sd)
    mean, sd = _moments(logs, n, clear - shift) if clear else (mean, sd)
    faster = min(test, _NORMAL.cdf((half - mean) / sd))
    return (slower + faster) / 2.0


def _search(power_at, power):
    """The smallest d up to LARGEST with power_at(d) >= power, by bisection; None where LARGEST falls
    short."""
    if power_at(LARGEST) < power:
        return None
    low, high = 0.0, LARGEST
    while high - low > 1e-4:
        middle = (low + high) / 2
        if power_at(middle) >= power:
            high = middle
        else:
            low = middle
    return high


def detectable(twin_ratios, floor=0.0, cutoff=paired.ALPHA, power=POWER, test=paired.SIGN):
    """twin_ratios: the per-round twin / original ratios of each twin cell; floor: the noise floor;
    cutoff: the p-value a verdict needs in this table; test: the verdicts' test. The difference (0.035
    for 3.5 %) detected with that power on average over the cells, or None when even LARGEST is not;
    None for no cells either."""
    sorted_cells = [xs for xs in (sorted(r) for r in twin_ratios) if xs]
    if not sorted_cells:
        return None
    if test == paired.SIGNED_RANK:
        cells = [_rank_cell(xs, cutoff) for xs in sorted_cells]
        return _search(lambda d: sum(_rank_power(cell, d, floor) for cell in cells) / len(cells), power)
    cells = [(xs, _needed(len(xs), cutoff)) for xs in sorted_cells]
    return _search(lambda d: _sign_power(cells, d, floor), power)


def per_cell(twin_ratios, floor=0.0, cutoff=paired.ALPHA, power=POWER, test=paired.SIGN):
    """detectable for each twin cell on its own, in the same order: None for a cell without ratios or
    that does not see LARGEST."""
    found = []
    for ratios in twin_ratios:
        xs = sorted(ratios)
        if not xs:
            found.append(None)
        elif test == paired.SIGNED_RANK:
            cell = _rank_cell(xs, cutoff)
            found.append(None if cell is None else _search(lambda d: _rank_power(cell, d, floor), power))
        else:
            found.append(detectable([xs], floor, cutoff, power))
    return found


def choose(twin_ratios, cutoff=paired.ALPHA, power=POWER, tests=(paired.SIGNED_RANK, paired.SIGN)):
    """The test, of tests, whose verdicts see the smallest difference: the median over the twin's cells,
    each test with the noise floor of its own estimates of them (a lump on one side moves the
    Hodges-Lehmann estimate, not the median). The first on a tie, or where none sees LARGEST."""
    cells = [list(r) for r in twin_ratios if r]

    def median(test):
        floor = paired.noise_floor([paired.compare(r, [1.0] * len(r), test=test).median for r in cells]) or 0.0
        found = summary(per_cell(cells, floor, cutoff, power, test))
        return math.inf if found is None or found.median is None else found.median
    return min(tests, key=median)


@dataclasses.dataclass(frozen=True)
class Spread:
    """The twin cells' detectable differences in a few figures; None stands for "not even LARGEST"."""
    cells: int  # twin cells with a figure or without one
    median: float | None  # the run's detectable difference
    low: float | None  # the smallest and the largest of the cells' figures
    high: float | None
    unseen: int  # cells that do not see LARGEST
    fast: float | None = None  # the median over the quarter of the cells with the shortest times
    slow: float | None = None  # ... the longest

    def record(self):
        return {"cells": self.cells, "median": rounded(self.median, 5), "low": rounded(self.low, 5),
                "high": rounded(self.high, 5), "unseen": self.unseen, "fast": rounded(self.fast, 5),
                "slow": rounded(self.slow, 5)}

    def text(self):
        """The noise line's sentence: text's, with the cells' range and the fast and slow cells'."""
        line = text(self.median)
        if self.cells < 2 or self.median is None:
            return line
        parts = [f"the median over {self.cells} cells, from {_pct(self.low)} to {_pct(self.high)}"]
        if self.fast is not None or self.slow is not None:
            parts.append(f"{_pct(self.fast)} in the fastest quarter of the cells, {_pct(self.slow)} in the slowest")
        return f"{line} ({'; '.join(parts)})"


def _pct(difference):
    return f"over {100 * LARGEST:.0f} %" if difference is None else f"{100 * difference:.1f}%"


def _median(figures):
    """The median of figures where None stands beyond every number, and comes out where it is the
    median or half of it."""
    middle = statistics.median(math.inf if f is None else f for f in figures)
    return None if middle == math.inf else middle


def summary(figures, times=None):
    """figures: per_cell's; times: each cell's typical time (the original's median, say), to give the
    fastest and the slowest quarter of the cells. None for no cells."""
    if not figures:
        return None
    seen = [f for f in figures if f is not None]
    fast = slow = None
    if times is not None:
        by_time = [f for _, f in sorted(zip(times, figures), key=lambda pair: pair[0])]
        quarter = max(1, len(by_time) // 4)
        fast, slow = _median(by_time[:quarter]), _median(by_time[-quarter:])
    return Spread(len(figures), _median(figures), min(seen, default=None),
                  max(seen) if len(seen) == len(figures) else None, len(figures) - len(seen), fast, slow)


def text(difference, twin=True):
    """The noise line's sentence for detectable's result."""
    if not twin:
        return "no twin ran: the smallest difference this run can see is not known"
    if difference is None:
        return f"this run does not tell apart differences of {100 * LARGEST:.0f} % reliably"
    return f"this run tells apart differences of {100 * difference:.1f}% or more"
