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
"""
from __future__ import annotations

import bisect
import functools
import math

from strbench.stats import paired

POWER = 0.8
LARGEST = 1.0  # differences beyond 100 % are not searched for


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


def _power(cells, d, floor, cutoff):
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


def detectable(twin_ratios, floor=0.0, cutoff=paired.ALPHA, power=POWER):
    """twin_ratios: the per-round twin / original ratios of each twin cell; floor: the noise floor;
    cutoff: the p-value a verdict needs in this table. The difference (0.035 for 3.5 %) detected with
    that power, or None when even LARGEST is not; None for no cells either."""
    cells = [(xs, _needed(len(xs), cutoff)) for xs in (sorted(r) for r in twin_ratios) if xs]
    if not cells or _power(cells, LARGEST, floor, cutoff) < power:
        return None
    low, high = 0.0, LARGEST
    while high - low > 1e-4:
        middle = (low + high) / 2
        if _power(cells, middle, floor, cutoff) >= power:
            high = middle
        else:
            low = middle
    return high


def text(difference, twin=True):
    """The noise line's sentence for detectable's result."""
    if not twin:
        return "no twin ran: the smallest difference this run can see is not known"
    if difference is None:
        return f"this run does not tell apart differences of {100 * LARGEST:.0f} % reliably"
    return f"this run tells apart differences of {100 * difference:.1f}% or more"
