"""Wilcoxon's signed-rank test on the log of per-round ratios, with the Hodges-Lehmann estimate of the
median ratio and its distribution-free 95 % interval.

Under "no difference" the log ratios are symmetric about 0, so each of the n ranks of |log ratio| is
equally likely to carry either sign, and W+ (the sum of the ranks of the positive logs) has a known
distribution. Without ties it is computed exactly, once per n, by counting the subsets of {1, ..., n}
with each sum (a walk over n ranks of n (n + 1) / 2 sums); with ties, or beyond EXACT_LIMIT rounds, the
normal approximation with the tie correction and a continuity correction is used instead.

The estimate is the median of the n (n + 1) / 2 Walsh averages (x_i + x_j) / 2, i <= j, and the interval
their order statistics at the test's critical value (the interval holds exactly the shifts that the
two-sided test at 5 % does not reject). On a log scale, both turn back into ratios.

Against the sign test the signed-rank test uses the sizes of the logs as well as their signs: at the
same rounds it sees differences about 1.5 times smaller when the scatter is close to normal
(asymptotic relative efficiency 0.955 against 0.637), and it stays valid under any symmetric scatter.
"""
from __future__ import annotations

import dataclasses
import functools
import math
import statistics

CONFIDENCE = 0.95
EXACT_LIMIT = 200  # rounds up to which the null distribution is counted exactly


@functools.lru_cache(maxsize=32)
def _counts(n):
    """(number of sign patterns with W+ = w for w in 0 .. n (n + 1) / 2), as floats summing to 2^n."""
    counts = [1.0]
    for rank in range(1, n + 1):
        grown = counts + [0.0] * rank
        for w, c in enumerate(counts):
            grown[w + rank] += c
        counts = grown
    return counts


@functools.lru_cache(maxsize=32)
def _lower_tail(n):
    """P(W+ <= w) for w in 0 .. n (n + 1) / 2 under no difference."""
    total = 2.0 ** n
    tail, running = [], 0.0
    for c in _counts(n):
        running += c
        tail.append(min(1.0, running / total))
    return tuple(tail)


def exact_p(w_plus, n):
    """Two-sided exact p-value of W+ for n untied ranks."""
    if n == 0:
        return 1.0
    top = n * (n + 1) // 2
    low = min(w_plus, top - w_plus)
    return min(1.0, 2.0 * _lower_tail(n)[int(low)])


def critical(n, alpha=1.0 - CONFIDENCE):
    """The largest c with P(W+ <= c) <= alpha / 2 (exact, no ties), or None when n is too small for any
    rejection at alpha."""
    tail = _lower_tail(n) if n else ()
    best = None
    for c, p in enumerate(tail):
        if 2.0 * p <= alpha:
            best = c
        else:
            break
    return best


def size(n, alpha=1.0 - CONFIDENCE):
    """What the exact two-sided test at alpha really rejects under no difference at n untied rounds:
    at most alpha, less where the distribution's steps do not reach it (0.0 when no W+ can reject)."""
    c = critical(n, alpha)
    return 0.0 if c is None else 2.0 * _lower_tail(n)[c]


def _ranks(magnitudes):
    """Mid-ranks (1-based) of the values and whether any are tied."""
    order = sorted(range(len(magnitudes)), key=magnitudes.__getitem__)
    ranks = [0.0] * len(magnitudes)
    ties = []
    i = 0
    while i < len(order):
        j = i
        while j + 1 < len(order) and magnitudes[order[j + 1]] == magnitudes[order[i]]:
            j += 1
        for k in range(i, j + 1):
            ranks[order[k]] = (i + j) / 2.0 + 1.0
        if j > i:
            ties.append(j - i + 1)
        i = j + 1
    return ranks, ties


def _normal_p(w_plus, n, ties):
    mean = n * (n + 1) / 4.0
    variance = n * (n + 1) * (2 * n + 1) / 24.0 - sum(t ** 3 - t for t in ties) / 48.0
    if variance <= 0:
        return 1.0
    z = max(0.0, abs(w_plus - mean) - 0.5) / math.sqrt(variance)
    return min(1.0, math.erfc(z / math.sqrt(2.0)))


def test(logs):
    """Two-sided signed-rank test of "symmetric about 0" for the logs; zeros drop out. Returns (p, W+,
    n used)."""
    xs = [x for x in logs if x != 0.0]
    n = len(xs)
    if n == 0:
        return 1.0, 0.0, 0
    ranks, ties = _ranks([abs(x) for x in xs])
    w_plus = sum(r for r, x in zip(ranks, xs) if x > 0)
    if not ties and n <= EXACT_LIMIT:
        return exact_p(w_plus, n), w_plus, n
    return _normal_p(w_plus, n, ties), w_plus, n


def walsh_averages(xs):
    """The n (n + 1) / 2 averages (x_i + x_j) / 2 for i <= j, sorted."""
    return sorted((xs[i] + xs[j]) / 2.0 for i in range(len(xs)) for j in range(i, len(xs)))


def _interval_rank(n, confidence):
    """The 0-based rank k such that (walsh[k], walsh[m - 1 - k]) is the interval; None for too few."""
    alpha = 1.0 - confidence
    if n <= EXACT_LIMIT:
        c = critical(n, alpha)
        return None if c is None else c  # W+ <= c rejects: the (c + 1)-th smallest average bounds it
    m = n * (n + 1) / 2.0
    z = statistics.NormalDist().inv_cdf(1.0 - alpha / 2.0)
    k = round(m / 2.0 - z * math.sqrt(n * (n + 1) * (2 * n + 1) / 24.0))  # as the exact one at n = 200
    return k if k >= 0 else None


@dataclasses.dataclass(frozen=True)
class Shift:
    """The Hodges-Lehmann estimate of a median ratio, its interval and the signed-rank test's p."""
    rounds: int
    ratio: float | None
    low: float | None
    high: float | None
    p: float


def shift(ratios, confidence=CONFIDENCE):
    """ratios: per-round ratios above 0. The estimate of the typical ratio, its interval (None when the
    rounds are too few for one) and the two-sided p of "no difference"."""
    logs = [math.log(r) for r in ratios if r > 0]
    n = len(logs)
    if n == 0:
        return Shift(0, None, None, None, 1.0)
    walsh = walsh_averages(logs)
    estimate = math.exp(statistics.median(walsh))
    p, _, _ = test(logs)
    k = _interval_rank(n, confidence)
    if k is None or k >= len(walsh):
        return Shift(n, estimate, None, None, p)
    return Shift(n, estimate, math.exp(walsh[k]), math.exp(walsh[len(walsh) - 1 - k]), p)
