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

For the signed-rank test the power has a closed form. Its Hodges-Lehmann estimate of the log ratio is
close to normal about the true log(1 + d) with a standard error s, which the cell's own 95 % interval
estimates without a model of the scatter: its width is 2 z s, z the normal quantile of the interval's
exact coverage (Lehmann's estimate). The test then rejects at the cut-off with chance
Phi(log(1 + d) / s - z_c), z_c the quantile of the test's exact size at the cut-off and the cell's
rounds, and the estimate clears the floor with chance Phi((log(1 + d) - log(1 + floor)) / s); the
power is the smaller of the two again. Set to 80 %, each gives d in closed form, the larger of the two
holds. Where the interval has no width (ratios tied on the programs' printed steps) the sign test's
figure stands in.

per_cell gives each twin cell's own figure, where cells differ widely (a fast cell near the printed
resolution against a slow one); summary states their median, range and, given the cells' times, the
figures of the fastest and the slowest quarter.
"""
from __future__ import annotations

import bisect
import dataclasses
import functools
import math
import statistics

from strbench.data.metrics import rounded
from strbench.stats import paired, signed_rank

POWER = 0.8
LARGEST = 1.0  # differences beyond 100 % are not searched for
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
        if term < 1e-17 * total:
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


def _error(xs):
    """The standard error of the Hodges-Lehmann log ratio of the sorted ratios, from the width of their
    95 % interval; None where there is no interval or it has no width."""
    bounds = signed_rank.interval(xs)
    if bounds is None or not bounds[1] > bounds[0]:
        return None
    n = len(xs)
    coverage = 1.0 - (signed_rank.size(n) if n <= signed_rank.EXACT_LIMIT else 1.0 - signed_rank.CONFIDENCE)
    return math.log(bounds[1] / bounds[0]) / (2.0 * _NORMAL.inv_cdf((1.0 + coverage) / 2.0))


def _quantile(n, cutoff):
    """The normal quantile of the signed-rank test's exact size at n rounds and the cut-off (two-sided);
    None where n rounds cannot reject."""
    size = paired.size(n, paired.SIGNED_RANK, cutoff)
    return _NORMAL.inv_cdf(1.0 - size / 2.0) if size > 0.0 else None


def _rank_cells(sorted_cells, cutoff):
    """Per cell: (its standard error, the test's quantile) for the closed form, or the cell itself (its
    sorted ratios) where the sign test's figure stands in; None where its rounds cannot reject."""
    cells = []
    for xs in sorted_cells:
        used = sum(1 for r in xs if r != 1.0)
        z = _quantile(used, cutoff)
        error = _error(xs) if z is not None else None
        cells.append(None if z is None else (error, z) if error else xs)
    return cells


def _rank_power(cells, d, floor, cutoff):
    total = 0.0
    shift, clear = math.log1p(d), math.log1p(d) - math.log1p(floor)
    for cell in cells:
        if cell is None:
            continue
        if isinstance(cell, list):
            total += _sign_power([(cell, _needed(len(cell), cutoff))], d, floor)
            continue
        error, z = cell
        total += min(_NORMAL.cdf(shift / error - z), _NORMAL.cdf(clear / error))
    return total / len(cells)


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


def _closed_form(cell, floor, cutoff, power):
    """A signed-rank cell's detectable difference: the larger of the two differences that give each
    chance the power."""
    error, z = cell
    z_power = _NORMAL.inv_cdf(power)
    d = math.expm1(max(error * (z + z_power), math.log1p(floor) + error * z_power))
    return d if d <= LARGEST else None


def detectable(twin_ratios, floor=0.0, cutoff=paired.ALPHA, power=POWER, test=paired.SIGN):
    """twin_ratios: the per-round twin / original ratios of each twin cell; floor: the noise floor;
    cutoff: the p-value a verdict needs in this table; test: the verdicts' test. The difference (0.035
    for 3.5 %) detected with that power on average over the cells, or None when even LARGEST is not;
    None for no cells either."""
    sorted_cells = [xs for xs in (sorted(r) for r in twin_ratios) if xs]
    if not sorted_cells:
        return None
    if test == paired.SIGNED_RANK:
        cells = _rank_cells(sorted_cells, cutoff)
        return _search(lambda d: _rank_power(cells, d, floor, cutoff), power)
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
            cell = _rank_cells([xs], cutoff)[0]
            if cell is None:
                found.append(None)
            elif isinstance(cell, list):
                found.append(detectable([xs], floor, cutoff, power))
            else:
                found.append(_closed_form(cell, floor, cutoff, power))
        else:
            found.append(detectable([xs], floor, cutoff, power))
    return found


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
