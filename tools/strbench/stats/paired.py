"""Paired comparisons: one ratio per round from two values measured next to each other, their median
with a distribution-free 95 % interval, an exact sign test (or the signed-rank test, with its estimate
and interval) and a verdict against the noise floor.

Two tests can give the verdict. The sign test counts the rounds on each side of 1; the signed-rank test
(signed_rank.py) ranks the log ratios' sizes as well, with the Hodges-Lehmann estimate in place of the
median and its interval in place of the median's. Where the scatter is close to normal it needs about
two thirds of the sign test's rounds for the same difference; where some rounds' ratios lie in lumps
far from 1 it needs more (sensitivity.choose picks between the two from the twin). Beyond
ESTIMATE_LIMIT rounds the signed-rank comparison keeps its test, which stays cheap (a sort), and takes
the median and its order-statistic interval as the estimate: both estimate the centre of a symmetric
scatter, and the Walsh averages would cost about n log n per step of a search. The sign test's p and
counts are kept either way.

The sign test and the interval both need the tail of Binomial(n, 1/2). It is built once per n, in
linear time: the log of each probability from the one before (C(n, k + 1) = C(n, k) (n - k) / (k + 1)),
summed in log space so that tails far below the smallest float stay exact to about 1e-12 relative,
and kept in a small cache. Only the lower half is kept; the distribution is symmetric."""
from __future__ import annotations

import bisect
import dataclasses
import functools
import math
import statistics

from strbench.data.metrics import rounded
from strbench.stats import signed_rank

CONFIDENCE = 0.95
ALPHA = 0.05
FASTER, SLOWER, SAME = "faster", "slower", "same"
SIGN, SIGNED_RANK = "sign", "signed-rank"  # the tests
ESTIMATE_LIMIT = 400  # rounds up to which the signed-rank comparison estimates by Hodges-Lehmann


@functools.lru_cache(maxsize=64)
def lower_tail(n):
    """(P(X <= 0), ..., P(X <= n // 2)) for X ~ Binomial(n, 1/2)."""
    log_p = -n * math.log(2.0)  # log P(X = 0)
    log_cdf = log_p
    tail = [math.exp(log_cdf)]
    for k in range(n // 2):
        log_p += math.log(n - k) - math.log(k + 1)
        high, low = max(log_cdf, log_p), min(log_cdf, log_p)
        log_cdf = high + math.log1p(math.exp(low - high))
        tail.append(math.exp(log_cdf))
    return tuple(tail)


def _binomial_cdf(k, n):
    """P(X <= k) for X ~ Binomial(n, 1/2)."""
    if k < 0:
        return 0.0
    if k >= n:
        return 1.0
    if k <= n // 2:
        return lower_tail(n)[k]
    return 1.0 - lower_tail(n)[n - k - 1]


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
    return _interval_of_sorted(sorted(values), confidence)


def _interval_of_sorted(xs, confidence):
    n = len(xs)
    if n == 0:
        return None
    # The coverage 1 - 2 P(X <= k - 1) falls as k grows: the largest k that keeps it, by bisection.
    tail = lower_tail(n)
    low, high = 0, n // 2  # coverage holds at low (k = 0 stands for none), is unknown above
    while low < high:
        k = (low + high + 1) // 2
        if 1.0 - 2.0 * tail[k - 1] >= confidence:
            low = k
        else:
            high = k - 1
    return None if low == 0 else (xs[low - 1], xs[n - low])


@functools.lru_cache(maxsize=1024)
def size(n, test=SIGN, alpha=ALPHA):
    """What the test really rejects under no difference at n untied rounds, p < alpha: the exact
    test's steps stop short of alpha, at small n far short (the sign test at 32 rounds: 2.0 % for 5 %).
    0.0 where no outcome rejects. The signed-rank test beyond its exact counts takes alpha, the level of
    its normal approximation."""
    if n <= 0:
        return 0.0
    if test == SIGN:
        rarest = bisect.bisect_left(lower_tail(n), alpha / 2.0) - 1  # the most rounds on the rarer side
        return 0.0 if rarest < 0 else 2.0 * lower_tail(n)[rarest]
    return signed_rank.size(n, alpha) if n <= signed_rank.EXACT_LIMIT else alpha


def least_rounds(test=SIGN, alpha=ALPHA):
    """The fewest rounds in which the test can reach p < alpha (6 for either test at 5 %)."""
    return next(n for n in range(1, 64) if size(n, test, alpha) > 0.0)


def deviation(ratio):
    """How far a ratio is from 1, the same either way: 2.0 and 0.5 are both 1.0 (100 %)."""
    return max(ratio, 1.0 / ratio) - 1.0


@dataclasses.dataclass(frozen=True)
class Comparison:
    rounds: int  # rounds with both values
    median: float | None  # the median ratio; the signed-rank test's: its estimate (signed_rank.shift)
    low: float | None  # 95 % interval of the median (of the estimate)
    high: float | None
    p: float  # of the test
    above: int  # rounds with a ratio above 1 (slower)
    below: int
    verdict: str | None  # None without a paired round
    q: float | None = None  # p adjusted over the table (correction.adjust), None before the table's verdicts
    test: str = SIGN  # the test of p, whose estimate median is (SIGNED_RANK: Hodges-Lehmann's)
    sign_p: float | None = None  # the sign test's p, whatever the test
    # The cell's own detectable difference at the cut-off its table applied (sensitivity.per_cell of its
    # twin cell), where a verdict of "same" was weighed against it; None otherwise or beyond 100 %.
    sees: float | None = None
    placement: float = 0.0  # the deviation code placement alone could give the ratio (stats/placement.py)

    @property
    def used(self):
        """The rounds the test counts: ratios of exactly 1 drop out."""
        return self.above + self.below

    def record(self):
        return {"median": rounded(self.median, 5), "low": rounded(self.low, 5), "high": rounded(self.high, 5),
                "p": rounded(self.p, 5), "rounds": self.rounds, "verdict": self.verdict, "q": rounded(self.q, 5),
                "test": self.test, "sign_p": rounded(self.sign_p, 5),
                "detectable": rounded(self.sees, 5), "placement": rounded(self.placement, 5)}


def round_ratios(values, references):
    """The ratio value / reference of each round, None where either is missing or not above 0."""
    return [v / ref if v is not None and ref is not None and ref > 0 and v > 0 else None
            for v, ref in zip(values, references)]


def ratios(values, references):
    """Round by round value / reference, where both are present and above 0."""
    return [r for r in round_ratios(values, references) if r is not None]


def compare(values, references, noise=0.0, alpha=ALPHA, test=SIGN, placement=0.0):
    """values, references: one value per round (None for none). A verdict other than "same" needs the
    test below alpha and its estimate further from 1 than both the noise floor and placement, the
    deviation code placement alone could give (deviations)."""
    rs = ratios(values, references)
    if not rs:
        return Comparison(0, None, None, None, 1.0, 0, 0, None, test=test, placement=placement)
    xs = sorted(rs)
    sign_p, above, below = sign_test(xs)
    if test == SIGNED_RANK and len(xs) <= ESTIMATE_LIMIT:
        s = signed_rank.shift(xs)
        median, low, high, p = s.ratio, s.low, s.high, s.p
    else:
        median = statistics.median(xs)  # sorts again, but a sorted list is quick to sort
        low, high = _interval_of_sorted(xs, CONFIDENCE) or (None, None)
        p = sign_p if test == SIGN else signed_rank.test([math.log(r) for r in xs])[0]
    return Comparison(len(rs), median, low, high, p, above, below, judge(median, p, max(noise, placement), alpha),
                      test=test, sign_p=sign_p, placement=placement)


def judge(median, p, noise=0.0, alpha=ALPHA):
    """The verdict of a median ratio with its p-value (or a p-value adjusted for the table): "same"
    unless p is below alpha and the median deviates from 1 by more than the noise floor."""
    if median is None:
        return None
    if p < alpha and deviation(median) > noise:
        return SLOWER if median > 1.0 else FASTER
    return SAME


def noise_floor(twin_medians, share=0.95):
    """The deviation from 1 that share of the twin comparisons' medians stay within (nearest rank),
    or None without a twin."""
    ds = sorted(deviation(m) for m in twin_medians if m is not None and m > 0)
    if not ds:
        return None
    return ds[max(0, math.ceil(share * len(ds)) - 1)]
