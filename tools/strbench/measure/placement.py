"""Each placement variant's offset from a side's value, from the rounds' runs. Within a round that
ran several variants of a side, a variant's value (the median of its runs) is taken relative to the
round's value of the cell, so that the machine's drift between rounds cancels; a round of one run
(`--samples 1`, or wine's passes where two starts a round do not fit) is taken relative to the cell's
median over the rounds. A variant's offset is the
median of these over the rounds, and the offsets are recorded relative to their own median."""
from __future__ import annotations

import collections
import statistics


class Offsets:
    def __init__(self):
        # {(name, program): [(round value report, {variant: report})]}
        self._rounds = collections.defaultdict(list)

    def add(self, name, program, reports, variants, value):
        """One round of a cell: its runs' reports with the placement variant of each (None for none),
        and the round's value (the median report)."""
        by_variant = collections.defaultdict(list)
        for report, variant in zip(reports, variants):
            if variant is not None:
                by_variant[variant].append(report)
        if by_variant:
            self._rounds[name, program].append((value, dict(by_variant)))

    def offsets(self, name, program, order):
        """{(technique, input set): [offset or None for each variant of order]}; {} without variants."""
        rounds = self._rounds.get((name, program))
        if not rounds or not order:
            return {}
        found = {}
        first = rounds[0][0]
        for i, row in enumerate(first.rows):
            for j in range(len(row.cells)):
                values = [_cell(value, i, j) for value, _ in rounds]
                middle = statistics.median([v for v in values if v]) if any(values) else None
                per = collections.defaultdict(list)
                for (value, by), round_value in zip(rounds, values):
                    scale = round_value if len(by) > 1 else middle
                    for variant, reports in by.items():
                        cells = [_cell(r, i, j) for r in reports]
                        cells = [c for c in cells if c]
                        if cells and scale:
                            per[variant].append(statistics.median(cells) / scale)
                offsets = [statistics.median(per[v]) if per.get(v) else None for v in order]
                seen = [o for o in offsets if o is not None]
                if seen:
                    centre = statistics.median(seen)
                    found[row.label, j] = [None if o is None else o / centre for o in offsets]
        return found


def _cell(report, i, j):
    try:
        return report.rows[i].cells[j]
    except IndexError:
        return None
