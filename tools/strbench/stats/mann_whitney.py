"""The Mann-Whitney U test of two independent samples, and the Hodges-Lehmann shift between them with
Moses' interval, both from the U distribution by its normal approximation, corrected for ties (the
test for continuity too). Distribution-free and without resampling: the same figures on every run."""
from __future__ import annotations

import math
import statistics
import typing


class UTest(typing.NamedTuple):
    p: float  # two-sided
    u: float  # of ys over xs: the pairs where the y is the larger, a tie counting half


def u_test(xs, ys):
    """The U test of ys against xs; p is 1 for an empty sample or where every value ties."""
    m, n = len(xs), len(ys)
    if m == 0 or n == 0:
        return UTest(1.0, 0.0)
    pooled = sorted([(v, 0) for v in xs] + [(v, 1) for v in ys])
    rank_sum, ties, i = 0.0, 0.0, 0
    while i < len(pooled):
        j = i
        while j < len(pooled) and pooled[j][0] == pooled[i][0]:
            j += 1
        rank_sum += (i + j + 1) / 2 * sum(side for _, side in pooled[i:j])  # the mid-rank of a run of ties
        ties += (j - i) ** 3 - (j - i)
        i = j
    u = rank_sum - n * (n + 1) / 2
    total = m + n
    variance = m * n / 12 * ((total + 1) - ties / (total * (total - 1)))
    if variance <= 0:
        return UTest(1.0, u)
    z = (abs(u - m * n / 2) - 0.5) / math.sqrt(variance)
    return UTest(min(1.0, math.erfc(max(z, 0.0) / math.sqrt(2))), u)


def shift_interval(xs, ys, confidence):
    """The Hodges-Lehmann shift of ys against xs (the median of all differences y - x) and Moses'
    interval at that confidence, or (shift, None, None) with too few values for the interval."""
    m, n = len(xs), len(ys)
    differences = sorted(y - x for x in xs for y in ys)
    shift = statistics.median(differences)
    z = statistics.NormalDist().inv_cdf((1 + confidence) / 2)
    c = math.floor(m * n / 2 - z * math.sqrt(m * n * (m + n + 1) / 12))
    if c < 1:
        return shift, None, None
    return shift, differences[c - 1], differences[m * n - c]
