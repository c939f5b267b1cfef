"""The rows of strbench try's technique files, each against sprintf and against the best suite row
of its configuration: the "Your techniques" section of a report. The user's rows are those of the
try_sweep program (sprintf, then the files' rows); try prints the suite's rows between them."""
from __future__ import annotations

import dataclasses

from strbench.stats import correction, paired, power

TRY = "try"
SWEEP = "try_sweep"


@dataclasses.dataclass(frozen=True)
class Line:
    """One user row in one configuration and one of try's input sets."""
    column: str  # the configuration's label
    technique: str
    input_set: int
    sprintf: paired.Comparison | None  # against the baseline in the same column, judged over the table
    best: str | None  # the suite row of the lowest headline in that column and input set
    against_best: paired.Comparison | None  # judged over the section's comparisons with the best rows
    instructions: float | None  # per line, from callgrind
    best_instructions: float | None


@dataclasses.dataclass(frozen=True)
class Cost:
    """A user row's and the baseline's fitted time over try_sweep's lengths in one configuration: ns
    fixed and per byte (stats.fit.TimeFit)."""
    column: str
    technique: str
    fixed: float
    per_byte: float
    baseline_fixed: float | None
    baseline_per_byte: float | None


def costs(sweeps, baseline):
    """Cost per (configuration, user row) of the try_sweep fits (sweep.Sweep), in their order."""
    out = []
    for found in sweeps:
        if found.program != SWEEP:
            continue
        base = {f.configuration: f.time for f in found.fits if f.technique == baseline}
        for f in found.fits:
            if f.technique == baseline or f.time is None:
                continue
            b = base.get(f.configuration)
            out.append(Cost(f.configuration, f.technique, f.time.fixed, f.time.per_byte,
                            b.fixed if b else None, b.per_byte if b else None))
    return tuple(out)


def user_rows(rows, baseline):
    """The techniques of try_sweep but the baseline, in their order."""
    return list(dict.fromkeys(r.technique for r in rows if r.program == SWEEP and r.technique != baseline))


def of_table(table):
    """Line per (configuration, user row, input set) of try, the twins left out; () without try. The
    comparisons with the best suite rows are one family (Benjamini-Hochberg over them, as a table's
    are), and where the run cannot tell apart a difference the size of power.LIMIT their "same" says
    why, as the tables' verdicts do."""
    mine = user_rows(table.rows, table.baseline)
    tried = [r for r in table.rows if r.program == TRY]
    if not mine or not tried:
        return ()
    found = []  # (Line without its comparison with the best row, that comparison unjudged, the run's Noise)
    for index, column in enumerate(table.columns):
        if column.twin_of:
            continue
        noise = table.noise.get(column.run)
        floor, test = ((noise.floor or 0.0), noise.test) if noise else (0.0, paired.SIGN)
        for input_set in sorted({r.input_set for r in tried}):
            here = [r for r in tried if r.input_set == input_set and r.cells[index].values]
            suite = [r for r in here if r.technique not in mine and r.technique != table.baseline]
            best = min(suite, key=lambda r: r.cells[index].headline, default=None)
            for row in here:
                if row.technique not in mine:
                    continue
                cell = row.cells[index]
                against = (paired.compare(cell.values, best.cells[index].values, floor, test=test)
                           if best else None)
                found.append((Line(column.label, row.technique, input_set, cell.relative_comparison,
                                   best.technique if best else None, None, _instructions(cell),
                                   _instructions(best.cells[index]) if best else None), against, noise, floor))
    ps = [c.p for _, c, _, _ in found if c is not None and c.verdict is not None]
    qs, cut = iter(correction.adjust(ps)), correction.cutoff(ps)
    lines = []
    for line, against, noise, floor in found:
        if against is not None and against.verdict is not None:
            q = next(qs)
            against = dataclasses.replace(against, q=q, verdict=paired.judge(against.median, q, floor))
            if against.verdict == paired.SAME:  # weighed against the row's own figure at this family's cut-off
                own = noise is not None and getattr(noise, "ratios", None)
                sees = (noise.figure((TRY, line.technique, line.input_set), cut)[0] if own
                        else noise.detectable if noise else None)
                against = dataclasses.replace(against, verdict=power.verdict(against, noise is not None, sees),
                                              sees=sees)
        lines.append(dataclasses.replace(line, against_best=against))
    return tuple(lines)


def _instructions(cell):
    return (cell.counts or {}).get("instructions")
