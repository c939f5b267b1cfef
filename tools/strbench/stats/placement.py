"""Code placement: how far the placement variants of one side move a cell. Each variant's offset is
its time relative to the cell's value (the median across the variants, 1.0); a side's value is that
median, whose uncertainty over placements is the order-statistic interval of the median of its
offsets. A paired verdict needs a difference beyond both sides' intervals together (margin), as well
as beyond the timing noise."""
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
