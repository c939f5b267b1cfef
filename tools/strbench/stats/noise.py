"""The noise check held out: the twin's cells judged with a noise floor computed from other rounds.

The noise floor is the deviation that 95 % of the twin's cell medians stay within (paired.noise_floor).
Judged against a floor computed from themselves, at least 95 % of the twin's cells come out "same"
whatever the machine did, so that figure checks nothing. Here the rounds are split in two halves; the
floor of each half judges the twin's cells on the other half, and the false alarms are counted: with
the test alone (the sign test, or the signed-rank test), with the floor as well, and with the
table-wide correction (over the twin's cells of the half) and the floor. Each cell is judged twice,
once per half.

The halves are alternate cycles of the run order (order.cycle_length rounds each): a full cycle is
balanced for position, so each half is too. A run shorter than two cycles alternates rounds instead.

The test alone is also held to its exact size. An exact test at "5 %" rejects less than 5 % under no
difference where its steps stop short (the sign test at 32 rounds a half: 2.0 %), so a bar of 5 %
would let a doubled false-alarm rate pass. Each judged cell half expects paired.size of its rounds,
the test's true rate; the halves' sum is the alarms expected. The cells of one run are not independent:
a slow stretch of the machine, or the run order, moves all the cells of a round together, so their
alarms come in clusters, and a Poisson tail at that mean would warn on several per cent of honest runs.
The spread of the alarms is therefore taken from the cells themselves. Each test is a sum over the
half's rounds of a score (the sign of the log ratio, or its signed rank), so two cells' statistics
correlate as their scores do round by round; the mean square of that correlation over pairs of cells
(less 1 / n, what n rounds give by chance), in the bivariate normal chance of two alarms together,
gives the covariance of two cells' alarms and so the variance of their sum. The chance of as many
alarms as seen or more is the negative binomial tail at that mean and variance (Poisson where the
variance is not above the mean); below SURPRISE it gives the warning. Tables of many cells take the
correlations of up to PAIRS pairs, spread evenly over them, and fewer where the halves hold many rounds
(WORK products in all), which make each pair's correlation the surer.
"""
from __future__ import annotations

import dataclasses
import math
import operator
import statistics

from strbench.data.metrics import rounded
from strbench.stats import correction, paired, signed_rank

SURPRISE = 0.01
PAIRS = 4000
WORK = 200_000  # products of scores for the pairs' correlations, at most, beyond 200 pairs
_NORMAL = statistics.NormalDist()


@dataclasses.dataclass(frozen=True)
class HeldOut:
    cells: int  # twin cells with paired rounds in both halves
    judged: int  # cell halves judged: twice the cells
    sign: int  # false alarms of the test alone
    floor: int  # ... with the floor of the other half as well
    table: int  # ... with the table-wide correction and the floor
    floors: tuple  # the floor of each half, None for a half without cells
    test: str = paired.SIGN  # the test of the comparisons
    expected: float = 0.0  # the test's alarms expected under no difference, from its exact size
    variance: float = 0.0  # of the alarms' count, the cells' correlation counted
    correlation: float = 0.0  # the root mean square correlation of two cells' statistics
    chance: float = 1.0  # of sign alarms or more at that expectation and variance

    @property
    def surprising(self):
        """Whether the test's alarms exceed its exact size beyond chance."""
        return self.chance < SURPRISE

    def record(self):
        return {"cells": self.cells, "judged": self.judged, "sign_test_alarms": self.sign,
                "floor_alarms": self.floor, "table_wide_alarms": self.table,
                "floors": [rounded(f, 5) for f in self.floors], "test": self.test,
                "expected_alarms": rounded(self.expected, 3), "alarms_variance": rounded(self.variance, 3),
                "correlation": rounded(self.correlation, 3), "alarms_chance": rounded(self.chance, 5)}

    def text(self, twin, original, expected=False):
        """The noise line's account; expected adds the alarms that the test's exact size expects."""
        told = f" ({self.expected:.1f} expected from the test's exact size)" if expected else ""
        return (f"{twin} against {original}, held out: {self.sign} of {self.judged} cell halves called different "
                f"by the {self.test} test{told}, {self.floor} with the floor, {self.table} table-wide")

    def warning(self, twin, original):
        """The warning where the test's alarms exceed its exact size beyond chance, else None."""
        if not self.surprising:
            return None
        return (f"held-out false alarms beyond chance: {twin} against {original}, {self.sign} of {self.judged} cell "
                f"halves called different by the {self.test} test, where its exact size expects "
                f"{self.expected:.1f} (a chance of {self.chance:.2g}); the rounds are less alike than the test "
                "assumes, so this run's verdicts are less sure than their 5 % says")


def _upper(k, mean, log_pmf):
    """P(X >= k) from the log pmf: summed from k outwards above the mean, else 1 minus the terms below."""
    if k <= 0:
        return 1.0
    if k <= mean:
        return max(0.0, 1.0 - sum(math.exp(log_pmf(i)) for i in range(k)))
    total, i = 0.0, k
    while True:
        term = math.exp(log_pmf(i))
        total += term
        if term < 1e-17 * total or term == 0.0:
            return min(1.0, total)
        i += 1


def alarms_tail(k, mean, variance):
    """P(X >= k) for a count of that mean and variance: negative binomial where the variance is above
    the mean, Poisson otherwise."""
    if mean <= 0.0:
        return 1.0 if k <= 0 else 0.0
    if variance <= mean * (1.0 + 1e-9):
        return poisson_tail(k, mean)
    r = mean * mean / (variance - mean)  # the negative binomial's size; its p = r / (r + mean)
    log_p, log_q = math.log(r / (r + mean)), math.log(mean / (r + mean))
    base = math.lgamma(r)
    return _upper(k, mean, lambda i: math.lgamma(i + r) - base - math.lgamma(i + 1) + r * log_p + i * log_q)


def poisson_tail(k, mean):
    """P(X >= k) for X ~ Poisson(mean)."""
    if mean <= 0.0:
        return 1.0 if k <= 0 else 0.0
    log_mean = math.log(mean)
    return _upper(k, mean, lambda i: i * log_mean - mean - math.lgamma(i + 1))


def _cdf(x):
    return 0.5 * math.erfc(-x / math.sqrt(2.0))


def both_alarms(rho, z):
    """P(|X| > z and |Y| > z) for X, Y standard normal with correlation rho: the integral over x beyond
    z (either side) of the chance that Y, given x, is beyond z too (the trapezoid rule, to x = z + 7)."""
    rho = max(-0.999, min(0.999, rho))
    spread = math.sqrt(1.0 - rho * rho)
    steps = 140
    width = 7.0 / steps
    total = 0.0
    for k in range(steps + 1):
        x = z + k * width
        weight = width * (0.5 if k in (0, steps) else 1.0) * math.exp(-x * x / 2.0) / math.sqrt(2.0 * math.pi)
        for side in (x, -x):
            total += weight * (1.0 - _cdf((z - rho * side) / spread) + _cdf((-z - rho * side) / spread))
    return total


def _scores(logs, test):
    """Each round's part of a cell half's statistic (the sign of its log ratio, or its signed rank),
    scaled to a unit sum of squares; 0 for a round without a ratio or with a ratio of 1."""
    present = [i for i, x in enumerate(logs) if x is not None]
    kept = [logs[i] for i in present]
    parts = [float((x > 0) - (x < 0)) for x in kept] if test == paired.SIGN else signed_rank.signed_ranks(kept)
    scale = math.sqrt(sum(a * a for a in parts)) or 1.0
    scores = [0.0] * len(logs)
    for i, a in zip(present, parts):
        scores[i] = a / scale
    return scores


def _mean_square_correlation(scored):
    """The mean over pairs of cells of the square of their statistics' correlation, less what chance
    gives at the half's rounds. The sum of the squares over all pairs of cells is that over all pairs of
    rounds of the rounds' cross products (both the squared entries of one Gram matrix), so it is taken
    over the rounds where they are fewer; else from up to PAIRS pairs of cells, spread evenly over them."""
    m = len(scored)
    pairs = m * (m - 1) // 2
    if pairs == 0:
        return 0.0
    rounds = statistics.median(sum(1 for a in s if a) for s in scored) or 1
    columns = list(zip(*scored))
    if len(columns) < m and len(columns) * (len(columns) + 1) // 2 <= PAIRS:
        total = 0.0
        for r, column in enumerate(columns):
            total += sum(map(operator.mul, column, column)) ** 2
            total += 2.0 * sum(sum(map(operator.mul, column, other)) ** 2 for other in columns[r + 1:])
        total -= sum(sum(map(operator.mul, s, s)) ** 2 for s in scored)  # the pairs of a cell with itself
        return max(0.0, total / (2 * pairs) - 1.0 / rounds)
    stride = max(1, pairs // min(PAIRS, max(200, WORK // max(1, len(columns)))))
    total, counted, index = 0.0, 0, 0
    for i in range(m):
        for j in range(i + 1, m):
            if index % stride == 0:
                total += sum(map(operator.mul, scored[i], scored[j])) ** 2
                counted += 1
            index += 1
    return max(0.0, total / counted - 1.0 / rounds)


def _alarms_variance(scored, sizes):
    """(The variance of the count of alarms of the judged cell halves, the root mean square correlation
    of their statistics), from their sizes and scores."""
    m = len(sizes)
    alone = sum(s * (1.0 - s) for s in sizes)
    size = statistics.fmean(sizes) if sizes else 0.0
    if m < 2 or size <= 0.0:
        return alone, 0.0
    rho = math.sqrt(_mean_square_correlation(scored))
    together = both_alarms(rho, _NORMAL.inv_cdf(1.0 - size / 2.0)) - size * size
    return alone + m * (m - 1) * max(0.0, together), rho


def halves(rounds, cycle):
    """The half (0 or 1) of each of the rounds: alternate cycles of cycle rounds, alternate rounds when
    there are fewer than two cycles."""
    block = cycle if cycle >= 1 and rounds >= 2 * cycle else 1
    return [(r // block) % 2 for r in range(rounds)]


def _half(values, half_of, half):
    return [v for v, h in zip(values, half_of) if h == half]


def _logs(values, references):
    """The log ratio of each round, None where one of the two has no value."""
    return [math.log(v / r) if v is not None and r is not None and v > 0 and r > 0 else None
            for v, r in zip(values, references)]


def held_out(cells, half_of, alpha=paired.ALPHA, test=paired.SIGN, margins=None):
    """cells: (twin values, original values) of each twin cell, one value per round (None for none);
    half_of: the half of each round (halves); test: the verdicts' test; margins: each cell's placement
    margin (stats/placement.py), which an alarm has to pass as a verdict does, even the test's alone."""
    split = []  # per cell: its comparison and its rounds' scores on each half, without a floor
    for (twin, original), margin in zip(cells, margins or [0.0] * len(cells)):
        halves_ = [(_half(twin, half_of, h), _half(original, half_of, h)) for h in (0, 1)]
        parts = [paired.compare(a, b, test=test, placement=margin) for a, b in halves_]
        if all(p.median is not None for p in parts):
            split.append((parts, [_scores(_logs(a, b), test) for a, b in halves_]))
    floors = tuple(paired.noise_floor([parts[h].median for parts, _ in split]) for h in (0, 1))
    sign = floor = table = 0
    expected = variance = 0.0
    squares = []
    for h in (0, 1):
        judged = [parts[1 - h] for parts, _ in split]
        limit = floors[h] or 0.0
        sign += sum(1 for c in judged if c.p < alpha and paired.deviation(c.median) > c.placement)
        sizes = [paired.size(c.used, test, alpha) for c in judged]
        expected += sum(sizes)
        spread, rho = _alarms_variance([scores[1 - h] for _, scores in split], sizes)
        variance += spread
        squares.append(rho * rho)
        floor += sum(1 for c in judged if paired.judge(c.median, c.p, max(limit, c.placement), alpha) != paired.SAME)
        qs = correction.adjust([c.p for c in judged])
        table += sum(1 for c, q in zip(judged, qs)
                     if paired.judge(c.median, q, max(limit, c.placement), alpha) != paired.SAME)
    return HeldOut(len(split), 2 * len(split), sign, floor, table, floors, test, expected, variance,
                   math.sqrt(statistics.fmean(squares)), alarms_tail(sign, expected, variance))


@dataclasses.dataclass(frozen=True)
class Lean:
    """Whether the twin's cells lean to one side of 1 beyond chance (lean)."""
    cells: int  # the twin cells whose median ratio is not exactly 1
    below: int
    above: int
    p: float  # the sign test over the cells as if they were independent
    shared: float  # the same, the cells' shared rounds counted (normal approximation)
    correlation: float  # the mean correlation of two cells' signs


def lean(cells):
    """cells: (twin values, original values) of each twin cell, one value per round (None for none).
    Under no difference each cell's median log ratio falls below 0 or above it alike, but the cells of
    a program are timed by the same runs, so that a round that went one way for a run moves them
    together, and a sign test over the cells, which takes them as independent, finds a lean far more
    often than its 5 %. Here the count below 1 has the variance that their correlation gives: the
    median of n rounds moves as the mean of its rounds' sign scores (its influence function), so two
    cells' medians correlate as their scores r_ij do round by round, and the signs of two such normal
    medians as (2 / pi) asin(r_ij). p and shared are two-sided."""
    scored = []
    for twin, original in cells:
        logs = _logs(twin, original)
        seen = [x for x in logs if x is not None]
        if not seen:
            continue
        middle = statistics.median(seen)
        if middle == 0.0:
            continue
        scored.append((middle < 0, [None if x is None else (x > middle) - (x < middle) for x in logs]))
    n = len(scored)
    below = sum(1 for low, _ in scored if low)
    p, _, _ = paired.sign_test([0.5] * below + [2.0] * (n - below))
    variance, pairs, total = n / 4.0, 0, 0.0
    for i in range(n):
        for j in range(i + 1, n):
            both = [(a, b) for a, b in zip(scored[i][1], scored[j][1]) if a is not None and b is not None]
            norm = math.sqrt(sum(a * a for a, _ in both) * sum(b * b for _, b in both))
            if norm > 0.0:  # a round at a cell's median scores 0: the correlation of the scores themselves
                r = max(-1.0, min(1.0, sum(a * b for a, b in both) / norm))
                term = 2.0 / math.pi * math.asin(r)
                variance += 2.0 * term / 4.0
                total += term
                pairs += 1
    if n == 0 or variance <= 0.0:
        return Lean(n, below, n - below, p, 1.0, 0.0)
    z = max(0.0, abs(below - n / 2.0) - 0.5) / math.sqrt(variance)  # with the continuity correction
    return Lean(n, below, n - below, p, min(1.0, 2.0 * (1.0 - _NORMAL.cdf(z))), total / pairs if pairs else 0.0)
