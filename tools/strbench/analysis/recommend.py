"""What to use: per configuration, the technique that builds the message line fastest against the
baseline in the same program run, its figure, its margin to the next row and why, from where the
instructions go (data/callees.py); and, where the answer differs between the configurations or the
input sets, one line that says so. Every claim is checked against the cells it comes from before it
is written: a row is called fastest only where it is the fastest in every input set."""
from __future__ import annotations

import dataclasses
import statistics

from strbench.analysis import findings
from strbench.data import callees
from strbench.stats import paired, power

# The programs that build the message line, whose rows are compared together; where none of them was
# measured, the first program of the table stands for its own line.
LINE_PROGRAMS = ("test1", "test4", "try")
MARGIN_FLOOR = 0.02  # a margin within this (or the run's noise floor, where larger) is a tie


@dataclasses.dataclass(frozen=True)
class Candidate:
    program: str
    technique: str
    medians: dict  # {input set: median ratio against the baseline}
    verdicts: dict  # {input set: verdict}
    instructions: dict  # {input set: instructions per line}
    callees: dict  # {input set: {group: instructions per line}}

    @property
    def rank(self):
        return statistics.median(self.medians.values())


@dataclasses.dataclass(frozen=True)
class Recommendation:
    column: str
    programs: tuple  # the programs whose rows were compared
    technique: str | None  # the row to use; None where no single row is fastest in every input set
    medians: tuple  # its medians against the baseline, by input set
    runner_up: str | None
    margins: tuple  # the runner-up's median over the chosen row's, by input set
    per_set: tuple  # (input set, the fastest row there, its median) where no row is fastest everywhere
    why: str  # the clause on where the instructions go
    text: str  # the line

    def record(self):
        return dataclasses.asdict(self)


def ratio_words(low, high, baseline):
    """"0.21 of `sprintf`'s time (4.8x faster)", a range where low and high differ; above 1, "1.26
    times `sprintf`'s time (0.79x its speed)"."""
    figure = f"{low:.2f}" if f"{low:.2f}" == f"{high:.2f}" else f"{low:.2f}-{high:.2f}"
    if high < 1:
        lo, hi = 1 / high, 1 / low
        speed = f"{lo:.1f}" if f"{lo:.1f}" == f"{hi:.1f}" else f"{lo:.1f}-{hi:.1f}"
        return f"{figure} of `{baseline}`'s time ({speed}\u00d7 faster)"
    if low > 1:
        return f"{figure} times `{baseline}`'s time (slower)"
    return f"{figure} of `{baseline}`'s time"


def _span(values, digits=2):
    low, high = min(values), max(values)
    a, b = f"{low:.{digits}f}", f"{high:.{digits}f}"
    return a if a == b else f"{a}-{b}"


def _instructions_text(value):
    return f"{value / 1000:.1f} k" if value >= 10000 else f"{value:.0f}"


def _line_programs(table):
    present = list(dict.fromkeys(r.program for r in table.rows))
    chosen = tuple(p for p in LINE_PROGRAMS if p in present)
    return chosen or tuple(present[:1])


def _candidates(table, index, programs):
    found = {}
    for row in table.rows:
        if row.program not in programs:
            continue
        cell = row.cells[index]
        c = cell.relative_comparison
        if cell.values is None or c is None or c.median is None:
            continue
        key = row.technique
        entry = found.setdefault(key, (row.program, {}, {}, {}, {}))
        if entry[0] != row.program:
            continue  # a row in two of the programs: the first program's
        entry[1][row.input_set] = c.median
        entry[2][row.input_set] = c.verdict
        count = (cell.counts or {}).get("instructions") if table.columns[index].counts_note is None else None
        if count is not None:
            entry[3][row.input_set] = count
            if cell.callees:
                entry[4][row.input_set] = cell.callees
    return [Candidate(program, technique, medians, verdicts, counts, split)
            for technique, (program, medians, verdicts, counts, split) in found.items()]


def _why(best, base, baseline):
    """"205-231 instructions a line against `sprintf`'s 1296-1472 (85-90 % formatting/stdio)": the
    counts of the input sets both have, and where the most of the baseline's go."""
    if not best.instructions or base is None or not base.instructions:
        return ""
    sets = sorted(set(best.instructions) & set(base.instructions))
    if not sets:
        return ""
    mine = [best.instructions[s] for s in sets]
    theirs = [base.instructions[s] for s in sets]
    text = f"{_count_span(mine)} instructions a line against `{baseline}`'s {_count_span(theirs)}"
    shares = [callees.largest(base.callees.get(s), base.instructions[s]) for s in sets]
    groups = {found[0].key for found in shares if found}
    if len(groups) == 1 and all(shares):
        low, high = (f"{v * 100:.0f}" for v in (min(f[1] for f in shares), max(f[1] for f in shares)))
        text += f" ({low if low == high else f'{low}-{high}'}% {shares[0][0].label})"
    return text


def _count_span(values):
    low, high = min(values), max(values)
    a, b = _instructions_text(low), _instructions_text(high)
    return a if a == b else f"{a}-{b}"


def _fastest_in(candidates, input_set):
    return min((c for c in candidates if input_set in c.medians), key=lambda c: c.medians[input_set])


def _fastest_everywhere(candidates, sets):
    """The candidate whose median is the lowest in every input set, or None."""
    winners = {_fastest_in(candidates, s).technique for s in sets}
    if len(winners) != 1:
        return None
    (technique,) = winners
    best = next(c for c in candidates if c.technique == technique)
    return best if set(best.medians) == set(sets) else None


def recommend_column(table, index, programs):
    """The Recommendation of one configuration, or None where nothing of the line was paired."""
    column = table.columns[index]
    baseline = table.baseline
    everyone = _candidates(table, index, programs)
    base = next((c for c in everyone if c.technique == baseline), None)
    candidates = [c for c in everyone if c.technique != baseline]
    if not candidates:
        return None
    sets = sorted({s for c in candidates for s in c.medians})
    where = f"`{column.label}`"
    best = _fastest_everywhere(candidates, sets)
    noise = table.noise.get(column.run)
    tie = max(MARGIN_FLOOR, (noise.floor or 0.0) if noise else 0.0)
    if best is None:
        per_set = tuple((s, w.technique, w.medians[s]) for s in sets for w in [_fastest_in(candidates, s)])
        groups = {}
        for s, t, m in per_set:
            groups.setdefault(t, []).append((s, m))
        text = (f"{where}: no row is the fastest in every input set, it depends on the input set: "
                + "; ".join(f"`{t}` in {findings.sets_text([s for s, _ in g])}, "
                            f"{ratio_words(min(m for _, m in g), max(m for _, m in g), baseline)}"
                            for t, g in groups.items()))
        return Recommendation(column.label, programs, None, (), None, (), per_set, "", text)
    medians = tuple(best.medians[s] for s in sets)
    verdicts = {best.verdicts[s] for s in sets}
    if verdicts != {paired.FASTER}:
        if paired.SLOWER in verdicts or all(m > 1 for m in medians):
            text = f"{where}: keep `{baseline}`; no row beats it in every input set"
        else:
            words = sorted(v for v in verdicts if v in power.REASONS)
            reason = f" ({', '.join(words)})" if words else ""
            text = (f"{where}: nothing told apart from `{baseline}` in every input set{reason}; the lowest, "
                    f"`{best.technique}`, is {ratio_words(min(medians), max(medians), baseline)}")
        return Recommendation(column.label, programs, None, medians, None, (), (), "", text)
    others = [c for c in candidates if c is not best and set(sets) <= set(c.medians)]
    runner = min(others, key=lambda c: c.rank, default=None)
    margins = tuple(runner.medians[s] / best.medians[s] for s in sets) if runner else ()
    text = f"{where}: use `{best.technique}`, {ratio_words(min(medians), max(medians), baseline)}"
    if runner is not None:
        level = min(margins) - 1 < tie
        lead = (f"level with `{runner.technique}` within the noise" if level
                else f"{_span(margins)}\u00d7 ahead of `{runner.technique}`")
        text += f", {lead}"
    why = _why(best, base, baseline)
    if why:
        text += f"; why: {why}"
    return Recommendation(column.label, programs, best.technique, medians, runner.technique if runner else None,
                          margins, (), why, text)


def _real_columns(table):
    return [i for i, c in enumerate(table.columns) if not c.twin_of and not c.configuration.ref_of]


def build(table):
    """(Recommendation per configuration, the lines: a heading line, one per configuration, and where
    the answer depends on the toolchain one that says so)."""
    if "relative" not in table.kinds or not table.rows:
        return (), ()
    programs = _line_programs(table)
    found = [r for r in (recommend_column(table, i, programs) for i in _real_columns(table)) if r is not None]
    if not found:
        return (), ()
    line = " and ".join(f"{p}'s" for p in programs)
    lines = [f"For {line} line, the row fastest in every input set against `{table.baseline}` in the same run:"]
    lines += [r.text for r in found]
    chosen = {}
    for r in found:
        chosen.setdefault(r.technique, []).append(r)
    if len([t for t in chosen if t is not None]) >= 1 and len(chosen) > 1:
        parts = []
        for technique, group in chosen.items():
            names = ", ".join(f"`{r.column}`" for r in group)
            if technique is None:
                parts.append(f"no single row on {names}")
                continue
            medians = [m for r in group for m in r.medians]
            parts.append(f"`{technique}` on {names} ({_span(medians)})")
        lines.append("the answer depends on the toolchain: " + "; ".join(parts))
    return tuple(found), tuple(lines)
