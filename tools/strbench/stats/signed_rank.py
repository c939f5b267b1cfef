"""Wilcoxon's signed-rank test on the log of per-round ratios, with the Hodges-Lehmann estimate of the
median ratio and its distribution-free 95 % interval.

Under "no difference" the log ratios are symmetric about 0, so each of the n ranks of |log ratio| is
equally likely to carry either sign, and W+ (the sum of the ranks of the positive logs) has a known
distribution. Without ties it is computed exactly, once per n, by counting the subsets of {1, ..., n}
with each sum (a walk over n ranks of n (n + 1) / 2 sums); with ties, or beyond EXACT_LIMIT rounds, the
normal approximation with the tie correction and a continuity correction is used instead.

The estimate is the median of the n (n + 1) / 2 Walsh averages (x_i + x_j) / 2, i <= j, and the interval
their order statistics at the test's critical value (the interval holds exactly the shifts that the
two-sided test at 5 % does not reject). On a log scale, both turn back into ratios. Up to FULL_LIMIT
rounds the averages are listed and sorted; beyond, each order statistic is selected without listing
them (walsh_order), at a cost of about n log n per step of a search of some ten steps.

Against the sign test the signed-rank test uses the sizes of the logs as well as their signs: at the
same rounds it sees differences about 1.5 times smaller when the scatter is close to normal
(asymptotic relative efficiency 0.955 against 0.637), and it stays valid under any symmetric scatter.
"""
from __future__ import annotations

import bisect
import dataclasses
import functools
import itertools
import math
import operator
import statistics

CONFIDENCE = 0.95
EXACT_LIMIT = 200  # rounds up to which the null distribution is counted exactly
FULL_LIMIT = 120  # rounds up to which the Walsh averages are listed and sorted


@functools.lru_cache(maxsize=32)
def _counts(n):
    """(number of sign patterns with W+ = w for w in 0 .. n (n + 1) / 2), as floats summing to 2^n. Rank r
    adds the patterns without it to those with it, shifted by r: one list addition per rank."""
    counts = [1.0]
    for rank in range(1, n + 1):
        pad = [0.0] * rank
        counts = list(map(operator.add, counts + pad, pad + counts))
    return counts


@functools.lru_cache(maxsize=32)
def _lower_tail(n):
    """P(W+ <= w) for w in 0 .. n (n + 1) / 2 under no difference."""
    total = 2.0 ** n
    return tuple(min(1.0, running / total) for running in itertools.accumulate(_counts(n)))


def exact_p(w_plus, n):
    """Two-sided exact p-value of W+ for n untied ranks."""
    if n == 0:
        return 1.0
    top = n * (n + 1) // 2
    low = min(w_plus, top - w_plus)
    return min(1.0, 2.0 * _lower_tail(n)[int(low)])


@functools.lru_cache(maxsize=256)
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


def signed_ranks(logs):
    """Each log's signed mid-rank among the sizes of the logs other than 0, in the same order; 0 for a
    log of 0. W+ is the sum of the positive ones."""
    nonzero = sorted((i for i, x in enumerate(logs) if x != 0.0), key=lambda i: abs(logs[i]))
    magnitudes = [abs(logs[i]) for i in nonzero]
    tied = any(map(operator.eq, magnitudes, magnitudes[1:]))
    ranks = _ranks(magnitudes)[0] if tied else range(1, len(nonzero) + 1)
    signed = [0.0] * len(logs)
    for i, rank in zip(nonzero, ranks):
        signed[i] = float(rank) if logs[i] > 0 else -float(rank)
    return signed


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
    xs = sorted((abs(x), x > 0) for x in logs if x != 0.0)
    n = len(xs)
    if n == 0:
        return 1.0, 0.0, 0
    magnitudes = [m for m, _ in xs]
    if any(map(operator.eq, magnitudes, magnitudes[1:])):
        ranks, ties = _ranks(magnitudes)
    else:  # untied: the ranks are the positions
        ranks, ties = range(1, n + 1), []
    w_plus = float(sum(r for r, (_, positive) in zip(ranks, xs) if positive))
    if not ties and n <= EXACT_LIMIT:
        return exact_p(w_plus, n), w_plus, n
    return _normal_p(w_plus, n, ties), w_plus, n


def _pair_sums(xs):
    """The n (n + 1) / 2 sums x_i + x_j for i <= j of the sorted xs, sorted: rows of sorted runs, which
    the sort merges."""
    sums = []
    for i, x in enumerate(xs):
        sums.extend(map(x.__add__, xs[i:]))
    sums.sort()
    return sums


def walsh_averages(xs):
    """The n (n + 1) / 2 averages (x_i + x_j) / 2 for i <= j, sorted."""
    return [s / 2.0 for s in _pair_sums(sorted(xs))]


def _sums_at_most(xs, v):
    """How many pairs i <= j of the sorted xs have x_j <= v - x_i (x_i + x_j <= v but for rounding, the
    test _listed uses too): for each i, a bisection gives the j, fewer each i; the rows that still hold
    a j >= i are found by bisection on i."""
    n = len(xs)
    lo, hi = 0, n  # the first row i without a j >= i
    while lo < hi:
        i = (lo + hi) // 2
        if bisect.bisect_right(xs, v - xs[i]) > i:
            lo = i + 1
        else:
            hi = i
    ordered = sum(map(bisect.bisect_right, itertools.repeat(xs, lo), [v - x for x in xs[:lo]]))
    return ordered - lo * (lo - 1) // 2


def _select(xs, first, last, guess, step):
    """The pair sums x_i + x_j, i <= j, of the sorted xs at 0-based ranks first .. last of their sorted
    order. A search on the value brackets them: at most first sums at or below lo, more than last at or
    below hi. It starts at guess, steps out by step, doubling, until the bracket holds, then narrows it by
    interpolation on the counts (by halving where that did not halve it) until a few n sums lie between;
    those are listed and the ranks taken. Exact but for sums within a rounding step of lo or hi."""
    n = len(xs)
    smallest, largest = 2.0 * xs[0], 2.0 * xs[-1]
    lo, below = smallest, _sums_at_most(xs, smallest)
    hi, at_hi = largest, n * (n + 1) // 2
    if below > first:
        return [smallest] * (last - first + 1) if below > last else _listed(xs, -math.inf, hi, first, last, 0)
    v = min(max(guess, lo), hi)
    while lo < v < hi:  # out from the guess
        c = _sums_at_most(xs, v)
        if c <= first:
            lo, below, v = v, c, v + step
        elif c > last:
            hi, at_hi, v = v, c, v - step
        else:
            break
        if lo > smallest and hi < largest:
            break
        step *= 2.0
    interpolate = True
    while at_hi - below > 2 * n + last - first:
        target = (first + last + 1) / 2.0
        v = lo + (hi - lo) * (target - below) / (at_hi - below) if interpolate else (lo + hi) / 2.0
        if not lo < v < hi:
            break
        before = at_hi - below
        c = _sums_at_most(xs, v)
        if c <= first:
            lo, below = v, c
        elif c > last:
            hi, at_hi = v, c
        else:  # v splits the ranks: each side on its own
            return _select(xs, first, c - 1, v, step) + _select(xs, c, last, v, step)
        interpolate = at_hi - below <= before / 2
    return _listed(xs, lo, hi, first, last, below)


def _listed(xs, lo, hi, first, last, below):
    """The sums in (lo, hi] (by _sums_at_most's test) listed and sorted, the ranks first .. last taken;
    below sums are at or below lo. Each row's window of j comes from two bisections, mapped over the
    rows; only the rows with a window are walked."""
    n = len(xs)
    starts = map(bisect.bisect_right, itertools.repeat(xs, n), [lo - x for x in xs])
    ends = map(bisect.bisect_right, itertools.repeat(xs, n), [hi - x for x in xs])
    found = []
    for i, start, end in [(i, max(i, s), e) for i, s, e in zip(range(n), starts, ends) if e > s and e > i]:
        if end > start:
            found.extend(map(xs[i].__add__, xs[start:end]))
    found.sort()
    if not found:
        return [hi] * (last - first + 1)
    return [found[min(len(found) - 1, max(0, k - below))] for k in range(first, last + 1)]


def walsh_order(xs, ranks):
    """The Walsh averages of the sorted xs at the given 0-based ranks of their sorted order, without
    listing the n (n + 1) / 2 of them. Neighbouring ranks are selected together; each search starts
    where the averages' normal approximation puts its ranks (centre the median, spread the scaled
    median absolute deviation over the square root of 2), stepping by the estimate's standard error."""
    n = len(xs)
    m = n * (n + 1) // 2
    centre = statistics.median(xs)
    spread = 1.4826 * statistics.median(abs(x - centre) for x in xs) or (xs[-1] - xs[0]) / n or 1.0
    found = {}
    groups = []
    for k in sorted(set(ranks)):
        if groups and k - groups[-1][-1] <= n:
            groups[-1].append(k)
        else:
            groups.append([k])
    normal = statistics.NormalDist()
    for group in groups:
        z = normal.inv_cdf(min(max((group[0] + group[-1] + 1) / (2.0 * m), 1e-12), 1 - 1e-12))
        guess = 2.0 * centre + math.sqrt(2.0) * spread * z
        values = _select(xs, group[0], group[-1], guess, 2.0 * spread / math.sqrt(n))
        found.update(zip(range(group[0], group[-1] + 1), values))
    return [found[k] / 2.0 for k in ranks]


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


def _order_statistics(logs, ranks):
    """The Walsh averages of the sorted logs at the 0-based ranks: listed up to FULL_LIMIT, else
    selected."""
    if len(logs) <= FULL_LIMIT:
        sums = _pair_sums(logs)
        return [sums[r] / 2.0 for r in ranks]
    return walsh_order(logs, ranks)


def shift(ratios, confidence=CONFIDENCE):
    """ratios: per-round ratios above 0. The estimate of the typical ratio, its interval (None when the
    rounds are too few for one) and the two-sided p of "no difference"."""
    logs = sorted(math.log(r) for r in ratios if r > 0)
    n = len(logs)
    if n == 0:
        return Shift(0, None, None, None, 1.0)
    m = n * (n + 1) // 2
    k = _interval_rank(n, confidence)
    middle = [(m - 1) // 2, m // 2]
    bounds = [k, m - 1 - k] if k is not None and k < m else []
    found = _order_statistics(logs, middle + bounds)
    estimate = math.exp((found[0] + found[1]) / 2.0)
    p, _, _ = test(logs)
    if not bounds:
        return Shift(n, estimate, None, None, p)
    return Shift(n, estimate, math.exp(found[2]), math.exp(found[3]), p)
