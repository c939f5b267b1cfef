"""Code placement: how far the placement variants of one side move a cell. Each variant's offset is
its time relative to the cell's value (the median across the variants, 1.0); a side's value is that
median, whose uncertainty over placements is the order-statistic interval of the median of its
offsets. A paired verdict needs a difference beyond both sides' intervals together (margin), as well
as beyond the timing noise. Where two sides ran in the same process over the same variants (the
in-process instrument), the ratio of each variant is known as such, and the interval of its median over
the variants is the comparison's margin (of_pair), free of the machine's drift between runs."""
from __future__ import annotations

import dataclasses
import math
import statistics

from strbench.data.metrics import rounded
from strbench.stats import paired

# Fewer variants than this give no interval of the median worth the name.
FEWEST = 6


def normalised(offsets):
    """The offsets of the variants that have one, relative to their median."""
    seen = [o for o in offsets or () if o is not None and o > 0]
    if not seen:
        return []
    middle = statistics.median(seen)
    return [o / middle for o in seen]


@dataclasses.dataclass(frozen=True)
class Placement:
    """One side's cell over its placement variants."""
    variants: int  # variants with an offset
    moves: float  # the largest deviation of a variant from the median (paired.deviation)
    margin: float  # the deviation the median's 95 % interval over placements reaches

    def record(self):
        return {"variants": self.variants, "moves": rounded(self.moves, 5),
                "margin": rounded(self.margin, 5)}


def of(offsets):
    """The Placement of a side's offsets, None with fewer than FEWEST."""
    xs = sorted(normalised(offsets))
    if len(xs) < FEWEST:
        return None
    interval = paired.median_interval(xs) or (xs[0], xs[-1])
    low, high = interval
    return Placement(len(xs), max(paired.deviation(x) for x in xs),
                     max(paired.deviation(low), paired.deviation(high)))


def margin(*placements):
    """The margin of a ratio of the sides' values: their margins added as independent errors."""
    return math.sqrt(sum(p.margin ** 2 for p in placements if p is not None))


# The least margin of a ratio of two sides timed in the same runs: byte-identical libraries of two build
# trees, each side over its 32 variants, read up to 0.13 % apart for a whole run (docs/trust.md, "The
# in-process instrument"), where the paired ratios' interval was 0.06 %. What lies under it is the
# files and trees themselves, which no twin of one tree sees; with room.
LEAST_PAIRED = 0.0025


# The libraries' variants step through the four 16-byte places of a 64-byte line in turn (variant k at
# 16 * (k % 4) bytes past its page step, cmake/placements.cmake's shifts), and a change can take a level of
# its own at each: an effect spread evenly over the variants' strata is measured as the mean of their
# medians, whose uncertainty is that of each stratum's median, not the width between the levels.
STRATA = 4
TRIM = 0.2  # the share of a stratum's or a variant's runs left out at each end (trimmed)


def trimmed(values, share=TRIM):
    """The geometric mean of values without the share of them at each end: where a process favours the
    library it loaded second, the runs of a variant take two or three levels by the members' places,
    which a median would pick one of; an odd run still weighs nothing."""
    logs = [math.log(v) for v in values if v]
    return math.exp(trimmed_mean(logs, share)) if logs else None


def trimmed_mean(values, share=TRIM):
    """The mean of values (not empty) without the share of them at each end."""
    xs = sorted(values)
    cut = int(share * len(xs))
    kept = xs[cut:len(xs) - cut] or xs
    return sum(kept) / len(kept)


def stratified(values):
    """(the mean over the strata of their trimmed means, the margin of that mean at 99 %) of values per variant
    (None for none; variant k in stratum k % STRATA); None where a stratum has fewer than three."""
    strata = [[v for k, v in enumerate(values) if k % STRATA == s and v] for s in range(STRATA)]
    if any(len(xs) < 3 for xs in strata):
        return None
    centre = sum(trimmed(xs) for xs in strata) / STRATA
    # Each stratum's trimmed mean's standard error from its winsorized variance (Tukey and McLaughlin),
    # with Student's t over the strata's degrees of freedom: a change whose effect falls on half of the
    # variants and leaves the others at 1 is spread that a median absolute deviation would not see. The
    # interval is 99 %: a table applies the margin to every cell beside its corrected test, and at 95 %
    # the layouts alone would call one in twenty untouched cells of a change that moves code.
    variance, freedom = 0.0, 0
    for xs in strata:
        xs = sorted(xs)
        n = len(xs)
        cut = int(TRIM * n)
        low, high = xs[cut], xs[n - 1 - cut]
        kept = [min(max(x, low), high) for x in xs]
        variance += statistics.variance(kept) / ((1 - 2 * cut / n) ** 2 * n)
        freedom += n - 2 * cut - 1
    return centre, _t99(freedom) * math.sqrt(variance) / STRATA / centre


def _t99(freedom):
    """Student's t two-sided 99 % quantile for freedom degrees of freedom (at least 1)."""
    table = {1: 63.66, 2: 9.925, 3: 5.841, 4: 4.604, 5: 4.032, 6: 3.707, 7: 3.499, 8: 3.355, 9: 3.250, 10: 3.169,
             12: 3.055, 15: 2.947, 20: 2.845, 30: 2.750, 60: 2.660}
    known = [f for f in table if f <= max(freedom, 1)]
    return table[max(known)] if freedom < 120 else 2.576


def of_pair(a_pairs, a_name, b_pairs, b_name):
    """The Placement of the ratio a / b where the two were timed in the same runs over placement variants
    (a measurement's placement_pairs: {other configuration: [ratio per variant]}): each variant's ratio
    over the sides' common median, its margin that of the strata's mean (stratified) where every
    stratum has its values, else of the median over the variants, and at least LEAST_PAIRED; None where
    neither recorded the other."""
    ratios = (a_pairs or {}).get(b_name)
    if not ratios and (b_pairs or {}).get(a_name):
        ratios = [1.0 / r if r else None for r in b_pairs[a_name]]
    found = of(ratios) if ratios else None
    if found is None:
        return None
    spread = stratified(ratios)
    if spread is not None:
        centre, margin_ = spread
        found = Placement(found.variants, max(paired.deviation(r / centre) for r in ratios if r), margin_)
    return dataclasses.replace(found, margin=max(found.margin, LEAST_PAIRED))


def pair_margin(a, b):
    """The placement margin of the ratio of measurements a / b (results.Measurement): the interval of
    their paired ratios' median over the variants where they ran in the same runs, else their sides'
    margins added."""
    both = of_pair(a.placement_pairs, a.configuration, b.placement_pairs, b.configuration)
    if both is not None:
        return both.margin
    return margin(of(a.placement_offsets), of(b.placement_offsets))


@dataclasses.dataclass(frozen=True)
class Summary:
    """A run's placement figures over its cells."""
    cells: int
    largest: float  # the largest of the cells' moves
    median: float  # their median

    def text(self):
        return (f"code placement moves cells by up to {100 * self.largest:.1f}%, median {100 * self.median:.1f}% "
                f"(over the {self.cells} cells' placement variants)")


def summary(placements):
    seen = [p.moves for p in placements if p is not None]
    if not seen:
        return None
    return Summary(len(seen), max(seen), statistics.median(seen))
