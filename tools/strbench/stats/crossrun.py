"""Two saved runs compared honestly. A time measured in one run is not comparable with one measured in
another (the machine's speed drifts between runs), but the ratio of a technique to the baseline technique
measured in the same round is: the drift cancels in it. So each file gives one within-run ratio per round,
and the change between the files is the change of that ratio.

The two files' rounds are not paired, so the method is unpaired and distribution-free, on the logarithms of
the per-round ratios: the Mann-Whitney U test for "no change", the Hodges-Lehmann estimate of the shift
(the median of all differences between an after and a before value) as the change, and Moses' interval
from the same U distribution (normal approximation, tie-corrected) as its 95 % interval. Unlike a
bootstrap it gives the same answer on every run of the report. Over the rows of one comparison the p
values are corrected with Holm's method, so that many untouched rows do not raise false alarms; a verdict
other than "same" also needs the change further from 1 than the noise floor."""
from __future__ import annotations

import dataclasses
import math

from strbench.stats import mann_whitney, paired

CONFIDENCE = paired.CONFIDENCE
ALPHA = paired.ALPHA
FASTER, SLOWER, SAME = paired.FASTER, paired.SLOWER, paired.SAME
MIN_ROUNDS = 4  # per file, for a verdict
ONLY_BEFORE, ONLY_AFTER = "only before", "only after"


@dataclasses.dataclass(frozen=True)
class Change:
    before: int  # rounds with a within-run ratio in each file
    after: int
    change: float | None  # after's within-run ratio over before's (Hodges-Lehmann)
    low: float | None  # its 95 % interval
    high: float | None
    p: float  # Mann-Whitney, two-sided
    p_adjusted: float  # after Holm's correction over the compared rows
    verdict: str | None  # None with too few rounds


@dataclasses.dataclass(frozen=True)
class Row:
    key: tuple  # (configuration, program, technique, input set), or whatever the caller keys by
    change: Change | None
    side: str | None  # ONLY_BEFORE or ONLY_AFTER for a row of one file only


def within_run_ratios(values, baseline):
    """Round by round technique / baseline technique, both from the same round of one file."""
    return paired.ratios(values, baseline)


def compare(before, after):
    """before, after: the within-run ratios of one row in each file. The verdict here is before any
    correction; compare_runs gives the corrected one."""
    xs = [math.log(r) for r in before if r > 0]
    ys = [math.log(r) for r in after if r > 0]
    if not xs or not ys:
        return Change(len(xs), len(ys), None, None, None, 1.0, 1.0, None)
    shift, low, high = mann_whitney.shift_interval(xs, ys, CONFIDENCE)
    p = mann_whitney.u_test(xs, ys).p
    change = Change(len(xs), len(ys), math.exp(shift), None if low is None else math.exp(low),
                    None if high is None else math.exp(high), p, p, None)
    return dataclasses.replace(change, verdict=_verdict(change, p, 0.0, ALPHA))


def _verdict(change, p, noise, alpha):
    if change.change is None or min(change.before, change.after) < MIN_ROUNDS:
        return None
    if p < alpha and paired.deviation(change.change) > noise:
        return SLOWER if change.change > 1.0 else FASTER
    return SAME


def holm(ps):
    """Holm's step-down adjusted p values, in the order given."""
    order = sorted(range(len(ps)), key=lambda i: ps[i])
    adjusted, running = [1.0] * len(ps), 0.0
    for rank, i in enumerate(order):
        running = max(running, min(1.0, (len(ps) - rank) * ps[i]))
        adjusted[i] = running
    return adjusted


def compare_runs(before, after, noise=0.0, alpha=ALPHA):
    """before, after: {key: (technique values, baseline values)}, one value per round of each file (None
    for none). Returns the Rows in before's order, then after's own; rows of one file only are marked."""
    keys = list(before) + [k for k in after if k not in before]
    both = [k for k in keys if k in before and k in after]
    changes = {k: compare(within_run_ratios(*before[k]), within_run_ratios(*after[k])) for k in both}
    tested = [k for k in both if changes[k].change is not None]
    for k, p in zip(tested, holm([changes[k].p for k in tested])):
        c = changes[k]
        changes[k] = dataclasses.replace(c, p_adjusted=p, verdict=_verdict(c, p, noise, alpha))
    return [Row(k, changes.get(k), None if k in changes else (ONLY_BEFORE if k in before else ONLY_AFTER))
            for k in keys]
