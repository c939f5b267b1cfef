"""Paired comparisons: one ratio per round from two values measured next to each other, their median
with a distribution-free 95 % interval, an exact sign test and a verdict against the noise floor."""
from __future__ import annotations

import dataclasses
import math
import statistics

CONFIDENCE = 0.95
ALPHA = 0.05
FASTER, SLOWER, SAME = "faster", "slower", "same"
VERDICTS = (FASTER, SLOWER, SAME)


def _binomial_cdf(k, n):
    """P(X <= k) for X ~ Binomial(n, 1/2)."""
    if k < 0:
        return 0.0
    return sum(math.comb(n, i) for i in range(min(k, n) + 1)) / 2 ** n


def sign_test(ratios):
    """Exact two-sided sign test of "no difference" (ratio 1); ties drop out. Returns
    (p, rounds above 1, rounds below 1)."""
    above = sum(1 for r in ratios if r > 1.0)
    below = sum(1 for r in ratios if r < 1.0)
    n = above + below
    if n == 0:
        return 1.0, 0, 0
    return min(1.0, 2.0 * _binomial_cdf(min(above, below), n)), above, below


def median_interval(values, confidence=CONFIDENCE):
    """The order-statistic interval (x_(k), x_(n+1-k)) that holds the median with at least the given
    confidence, the narrowest such; None when there are too few values (fewer than 6 for 95 %)."""
    xs = sorted(values)
    n = len(xs)
    best = None
    for k in range(1, n // 2 + 1):
        if 1.0 - 2.0 * _binomial_cdf(k - 1, n) >= confidence:
            best = k
        else:
            break
    return None if best is None else (xs[best - 1], xs[n - best])


def deviation(ratio):
    """How far a ratio is from 1, the same either way: 2.0 and 0.5 are both 1.0 (100 %)."""
    return max(ratio, 1.0 / ratio) - 1.0


@dataclasses.dataclass(frozen=True)
class Comparison:
    rounds: int  # rounds with both values
    median: float | None
    low: float | None  # 95 % interval of the median
    high: float | None
    p: float
    above: int  # rounds with a ratio above 1 (slower)
    below: int
    verdict: str | None  # None without a paired round

    def record(self):
        def r(v):
            return None if v is None else round(v, 5)
        return {"median": r(self.median), "low": r(self.low), "high": r(self.high), "p": r(self.p),
                "rounds": self.rounds, "verdict": self.verdict}


def ratios(values, references):
    """Round by round value / reference, where both are present and the reference is above 0."""
    return [v / ref for v, ref in zip(values, references)
            if v is not None and ref is not None and ref > 0 and v > 0]


def compare(values, references, noise=0.0, alpha=ALPHA):
    """values, references: one value per round (None for none). A verdict other than "same" needs the
    sign test below alpha and a median further from 1 than the noise floor (a deviation)."""
    rs = ratios(values, references)
    if not rs:
        return Comparison(0, None, None, None, 1.0, 0, 0, None)
    median = statistics.median(rs)
    interval = median_interval(rs)
    p, above, below = sign_test(rs)
    verdict = SAME
    if p < alpha and deviation(median) > noise:
        verdict = SLOWER if median > 1.0 else FASTER
    low, high = interval if interval else (None, None)
    return Comparison(len(rs), median, low, high, p, above, below, verdict)


def noise_floor(twin_medians, share=0.95):
    """The deviation from 1 that share of the twin comparisons' medians stay within (nearest rank),
    or None without a twin."""
    ds = sorted(deviation(m) for m in twin_medians if m is not None and m > 0)
    if not ds:
        return None
    return ds[max(0, math.ceil(share * len(ds)) - 1)]
