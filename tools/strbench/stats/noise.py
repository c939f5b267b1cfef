"""The noise check held out: the twin's cells judged with a noise floor computed from other rounds.

The noise floor is the deviation that 95 % of the twin's cell medians stay within (paired.noise_floor).
Judged against a floor computed from themselves, at least 95 % of the twin's cells come out "same"
whatever the machine did, so that figure checks nothing. Here the rounds are split in two halves; the
floor of each half judges the twin's cells on the other half, and the false alarms are counted: with
the sign test alone, with the floor as well, and with the table-wide correction (over the twin's cells
of the half) and the floor. Each cell is judged twice, once per half.

The halves are alternate cycles of the run order (order.cycle_length rounds each): a full cycle is
balanced for position, so each half is too. A run shorter than two cycles alternates rounds instead.
"""
from __future__ import annotations

import dataclasses

from strbench.data.metrics import rounded
from strbench.stats import correction, paired


@dataclasses.dataclass(frozen=True)
class HeldOut:
    cells: int  # twin cells with paired rounds in both halves
    judged: int  # cell halves judged: twice the cells
    sign: int  # false alarms of the sign test alone
    floor: int  # ... with the floor of the other half as well
    table: int  # ... with the table-wide correction and the floor
    floors: tuple  # the floor of each half, None for a half without cells

    def record(self):
        return {"cells": self.cells, "judged": self.judged, "sign_test_alarms": self.sign,
                "floor_alarms": self.floor, "table_wide_alarms": self.table,
                "floors": [rounded(f, 5) for f in self.floors]}

    def text(self, twin, original):
        return (f"{twin} against {original}, held out: {self.sign} of {self.judged} cell halves called different "
                f"by the sign test, {self.floor} with the floor, {self.table} table-wide")


def halves(rounds, cycle):
    """The half (0 or 1) of each of the rounds: alternate cycles of cycle rounds, alternate rounds when
    there are fewer than two cycles."""
    block = cycle if cycle >= 1 and rounds >= 2 * cycle else 1
    return [(r // block) % 2 for r in range(rounds)]


def _half(values, half_of, half):
    return [v for v, h in zip(values, half_of) if h == half]


def held_out(cells, half_of, alpha=paired.ALPHA):
    """cells: (twin values, original values) of each twin cell, one value per round (None for none);
    half_of: the half of each round (halves)."""
    split = []  # per cell: its comparison on each half without a floor
    for twin, original in cells:
        parts = [paired.compare(_half(twin, half_of, h), _half(original, half_of, h)) for h in (0, 1)]
        if all(p.median is not None for p in parts):
            split.append(parts)
    floors = tuple(paired.noise_floor([parts[h].median for parts in split]) for h in (0, 1))
    sign = floor = table = 0
    for h in (0, 1):
        judged = [parts[1 - h] for parts in split]
        limit = floors[h] or 0.0
        sign += sum(1 for c in judged if c.p < alpha)
        floor += sum(1 for c in judged if paired.judge(c.median, c.p, limit, alpha) != paired.SAME)
        qs = correction.adjust([c.p for c in judged])
        table += sum(1 for c, q in zip(judged, qs) if paired.judge(c.median, q, limit, alpha) != paired.SAME)
    return HeldOut(len(split), 2 * len(split), sign, floor, table, floors)
