"""What a run says, from the verdicts and the counts only: per program each configuration's fastest
techniques by their paired ratio against the baseline, the techniques whose verdict depends on the
toolchain with each configuration's figure, the configuration differences that hold, and where the
counts and the times disagree. A figure spans input sets only where their verdicts agree; where they
disagree the sets are named. A "same" verdict is never written as a difference. A change (--against REF, or a
later results file against the first) comes first, in the user's direction: the working tree against
REF; the REF builds are not configurations of their own.

build takes a table.Table and the change tables (changes.Table) and gives Findings: the data, and its
lines of text."""
from __future__ import annotations

import dataclasses
import statistics

from strbench.analysis import changes as changes_
from strbench.data import callees, metrics
from strbench.stats import paired, power

FASTER, SLOWER, SAME = "faster", "slower", "same"
MIXED = "mixed"
TOP = 3  # techniques given in full per program
NAMED = 5  # techniques named per group before "and N more"
NOTES = 3  # disagreements written out
# Counts this far apart (a ratio of 1.10 or more, or 1/1.10 or less) disagree with a verdict the other way.
COUNT_GAP = 1.10
INSTRUCTIONS, ALLOCATIONS = metrics.BY_NAME["instructions"].field, metrics.BY_NAME["allocations"].field
# The fewest rounds in which the exact sign test can reach p < alpha: all of them one way.
MIN_ROUNDS = next(n for n in range(1, 64) if 2 * 0.5 ** n < paired.ALPHA)


@dataclasses.dataclass(frozen=True)
class Verdict:
    column: str
    input_set: int
    median: float
    verdict: str
    reason: str | None = None  # the reason given in place of "same" (power.REASONS), where one is


@dataclasses.dataclass(frozen=True)
class Ranked:
    """One technique against the baseline, read across the configurations and input sets."""
    technique: str
    median: float  # the median of its cells' medians: the rank
    low: float  # the smallest and largest of its cells' medians
    high: float
    claim: str  # faster, slower, same (every cell with a verdict), or mixed
    verdicts: tuple  # Verdict per cell
    columns: tuple  # the configurations that have the row
    instructions: tuple | None  # (lowest, highest) per line
    allocations: tuple | None
    reasons: tuple = ()  # why cells give no verdict of "same" (power.REASONS), where any


@dataclasses.dataclass(frozen=True)
class Program:
    program: str
    baseline: str
    columns: tuple  # the configurations that ran the program
    ranked: tuple  # Ranked, by median
    toolchain: tuple = ()  # the techniques whose verdict on an input set differs between configurations


@dataclasses.dataclass(frozen=True)
class Difference:
    """A configuration's rows whose verdict against the reference column is not "same"."""
    column: str
    reference: str
    verdict: str  # faster or slower
    cells: tuple  # (program, technique, input set, median)
    instructions: tuple | None  # (lowest, highest) ratio of the instructions, where both were counted
    same: int  # the column's cells with the verdict "same"
    split: tuple = ()  # (program, technique) whose input sets' verdicts differ in this column


@dataclasses.dataclass(frozen=True)
class Disagreement:
    program: str
    technique: str
    input_set: int
    column: str
    against: str  # the baseline technique or the reference column
    verdict: str
    median: float
    instructions: float  # the ratio of the instructions per line


@dataclasses.dataclass(frozen=True)
class Claim:
    """A fastest or slowest claim the findings write: the technique has the lowest (highest) median
    against the baseline of every row of the program in the configuration, in each of the input sets."""
    program: str
    column: str
    kind: str  # FASTEST or SLOWEST
    technique: str
    input_sets: tuple


FASTEST, SLOWEST = "fastest", "slowest"


@dataclasses.dataclass(frozen=True)
class Findings:
    programs: tuple
    differences: tuple
    paired_columns: tuple  # the configurations paired with the reference column
    disagreements: tuple
    lines: tuple  # the text, one item a line, `code` for names
    claims: tuple = ()  # Claim per fastest or slowest claim written, each checked against its table

    def record(self):
        return dataclasses.asdict(self)


def _range(values, digits=2):
    low, high = min(values), max(values)
    return f"{low:.{digits}f}" if f"{low:.{digits}f}" == f"{high:.{digits}f}" else f"{low:.{digits}f}-{high:.{digits}f}"


def _counted(table, index):
    return table.columns[index].counts_note is None


def _span(values):
    values = [v for v in values if v is not None]
    return (min(values), max(values)) if values else None


def _real_columns(table):
    """The configurations: neither a twin nor a REF build (gcc@main), which the change speaks of."""
    return [i for i, c in enumerate(table.columns) if not c.twin_of and not c.configuration.ref_of]


def _present(cell):
    return cell.values is not None


def _rank(table, program, rows):
    real = _real_columns(table)
    ran = tuple(table.columns[i].label for i in real if any(_present(r.cells[i]) for r in rows))
    by_technique = {}
    for row in rows:
        by_technique.setdefault(row.technique, []).append(row)
    ranked = []
    for technique, group in by_technique.items():
        if technique == table.baseline:
            continue
        verdicts, instructions, allocations, columns, reasons = [], [], [], [], []
        for row in group:
            for i in real:
                cell = row.cells[i]
                if not _present(cell):
                    continue
                label = table.columns[i].label
                if label not in columns:
                    columns.append(label)
                c = cell.relative_comparison
                if c is not None and c.verdict is not None:
                    if c.verdict in power.REASONS:
                        reasons.append(c.verdict)
                    verdicts.append(Verdict(label, row.input_set, c.median, _kind(c.verdict),
                                            c.verdict if c.verdict in power.REASONS else None))
                if _counted(table, i) and cell.counts:
                    instructions.append(cell.counts.get(INSTRUCTIONS))
                    allocations.append(cell.counts.get(ALLOCATIONS))
        if not verdicts:
            continue
        medians = [v.median for v in verdicts]
        kinds = {v.verdict for v in verdicts}
        ranked.append(Ranked(technique, statistics.median(medians), min(medians), max(medians),
                             kinds.pop() if len(kinds) == 1 else MIXED, tuple(verdicts), tuple(columns),
                             _span(instructions), _span(allocations), tuple(dict.fromkeys(reasons))))
    ranked.sort(key=lambda r: r.median)
    toolchain = tuple(r.technique for r in sorted((r for r in ranked if _on_toolchain(r)), key=_contrast))
    return Program(program, table.baseline, ran, tuple(ranked), toolchain)


def _decisive(ranked):
    """{input set: {configuration: verdict}} of the cells with a verdict that claims something (no
    reason in place of "same")."""
    out = {}
    for v in ranked.verdicts:
        if v.reason is None:
            out.setdefault(v.input_set, {})[v.column] = v.verdict
    return out


def _on_toolchain(ranked):
    """Whether the verdict on some input set differs between the configurations."""
    return any(len(set(by.values())) > 1 for by in _decisive(ranked).values())


def _on_input_set(ranked):
    """Whether the verdict in some configuration differs between its input sets."""
    kinds = {}
    for by in _decisive(ranked).values():
        for column, verdict in by.items():
            kinds.setdefault(column, set()).add(verdict)
    return any(len(k) > 1 for k in kinds.values())


def _contrast(ranked):
    """Sort key: faster in one configuration and slower in another first, then the widest gap."""
    kinds = {v.verdict for v in ranked.verdicts}
    return (not {FASTER, SLOWER} <= kinds, -(ranked.high / ranked.low) if ranked.low > 0 else 0.0)


def sets_text(numbers):
    """"set 1", "sets 0 and 2", "sets 1 to 4"."""
    numbers = sorted(set(numbers))
    if len(numbers) == 1:
        return f"set {numbers[0]}"
    if len(numbers) > 2 and numbers[-1] - numbers[0] == len(numbers) - 1:
        return f"sets {numbers[0]} to {numbers[-1]}"
    return f"sets {', '.join(map(str, numbers[:-1]))} and {numbers[-1]}"


def _word(verdict):
    return verdict.reason or verdict.verdict


def _figure(cells, plain=None):
    """A technique's cells in one configuration: "0.21-0.26 faster", the word left out where every set
    has the verdict plain; where the input sets disagree, each verdict with its own figures and sets:
    "1.26 slower in set 0, 0.70 faster in set 1"."""
    groups = {}
    for v in sorted(cells, key=lambda v: v.input_set):
        groups.setdefault(_word(v), []).append(v)
    if len(groups) == 1:
        ((word, group),) = groups.items()
        text = _range([v.median for v in group])
        return text if word == plain else _worded(text, word)
    texts = [(_range([v.median for v in group]), word, group) for word, group in groups.items()]
    out = ", ".join(f"{_worded(text, word)} in {sets_text(v.input_set for v in group)}" for text, word, group in texts)
    if len({text for text, _, _ in texts}) < len(texts):
        # One figure, two verdicts: the rounds of one input set scatter more than the other's.
        out += " (the same median, told apart from the noise in some input sets only)"
    return out


def _worded(text, word):
    """A ratio and its verdict that cannot be misread: "0.70 of the time, faster", "1.26 times the time,
    slower", "0.96, same"."""
    if word == FASTER:
        return f"{text} of the time, faster"
    if word == SLOWER:
        return f"{text} times the time, slower"
    return f"{text}, {word}"


def _by_column(ranked):
    """{configuration: its Verdicts}, in the order the verdicts came."""
    cells = {}
    for v in ranked.verdicts:
        cells.setdefault(v.column, []).append(v)
    return cells


def _mixed(ranked):
    """"`x` depends on the toolchain: gcc 0.70 faster; clang-libcxx 1.79-1.91 slower; mingw 1.26 slower
    in set 0, 0.70 faster in set 1": each configuration's figure of a technique whose verdicts differ."""
    if _on_toolchain(ranked):
        lead = "depends on the toolchain"
    elif _on_input_set(ranked):
        lead = "depends on the input set"
    else:
        lead = "has a verdict only in some cells"
    return f"`{ranked.technique}` {lead}: " + "; ".join(
        f"{column} {_figure(cells)}" for column, cells in _by_column(ranked).items())


def medians_by_set(table, program, column):
    """{input set: {technique: median against the baseline}} of a program's rows in one configuration,
    the baseline itself at 1, straight from the table's cells."""
    index = next(i for i, c in enumerate(table.columns) if c.label == column)
    out = {}
    for row in table.rows:
        cell = row.cells[index]
        if row.program != program or cell.values is None:
            continue
        c = cell.relative_comparison
        if row.technique == table.baseline:
            out.setdefault(row.input_set, {})[row.technique] = 1.0
        elif c is not None and c.median is not None:
            out.setdefault(row.input_set, {})[row.technique] = c.median
    return out


def claim_holds(claim, table):
    """Whether a Claim holds in the table: in each of its input sets the technique's median is the
    lowest (FASTEST) or highest (SLOWEST) of the program's rows in the configuration."""
    by_set = medians_by_set(table, claim.program, claim.column)
    pick = min if claim.kind == FASTEST else max
    for s in claim.input_sets:
        here = by_set.get(s, {})
        if claim.technique not in here or here[claim.technique] != pick(here.values()):
            return False
    return bool(claim.input_sets)


def _size(value):
    return f"{value / 1000:.1f} k" if value >= 10000 else f"{value:.0f}"


def _where_clause(table, program, column, technique):
    """" (4.9 k instructions a line, 58 % of them in locale and facets)" of a row's first counted input
    set, or ""."""
    if table is None:
        return ""
    index = next(i for i, c in enumerate(table.columns) if c.label == column)
    if table.columns[index].counts_note is not None:
        return ""
    for row in table.rows:
        cell = row.cells[index]
        total = (cell.counts or {}).get(INSTRUCTIONS)
        if row.program == program and row.technique == technique and total and cell.callees:
            found = callees.largest(cell.callees, total)
            if found is None:
                return ""
            group, share = found
            return (f" ({_size(total)} instructions a line in set {row.input_set}, {share * 100:.0f}% of them "
                    f"in {group.label})")
    return ""


def _column_line(program, column, table=None, claims=None):
    """"`gcc`: fastest `a` 0.21-0.26, `b` 0.37-0.41; slowest `c` 1.78-1.94": the techniques faster in
    every input set, the slowest of those slower in every one; and the techniques named. A "fastest"
    or "slowest" is written only where the table backs it in every input set (claim_holds); claims
    collects each one written."""
    mine = []
    for r in program.ranked:
        cells = [v for v in r.verdicts if v.column == column]
        if cells:
            mine.append((statistics.median(v.median for v in cells), r, cells))
    if not mine:
        return f"`{column}`: no paired figures", set()
    claims = [] if claims is None else claims

    def holds(kind, technique, cells):
        claim = Claim(program.program, column, kind, technique, tuple(sorted({v.input_set for v in cells})))
        if table is not None and not claim_holds(claim, table):
            return False
        claims.append(claim)
        return True

    # Only what holds in every input set: a row faster in one set and slower in another is neither, and
    # has a line of its own (_mixed).
    fastest = sorted((m for m in mine if all(v.verdict == FASTER for v in m[2])), key=lambda m: m[0])[:TOP]
    slower = sorted((m for m in mine if all(v.verdict == SLOWER for v in m[2])), key=lambda m: m[0])
    if fastest:
        listed = ", ".join(f"`{r.technique}` {_figure(cells, FASTER)}" for _, r, cells in fastest)
        _, first, cells = fastest[0]
        if holds(FASTEST, first.technique, cells):
            parts = ["fastest " + listed]
        else:
            parts = ["faster in every input set " + listed + "; " + _per_set(table, program, column, min)]
    else:  # a line without a verdict claims nothing
        parts = [f"none ahead of `{program.baseline}`" if slower else f"none told apart from `{program.baseline}`"]
    shown = {r.technique for _, r, _ in fastest}
    if slower and slower[-1] not in fastest:
        _, r, cells = slower[-1]
        clause = _where_clause(table, program.program, column, r.technique)
        if holds(SLOWEST, r.technique, cells):
            parts.append(f"slowest `{r.technique}` {_figure(cells, SLOWER)}{clause}")
        else:
            parts.append(f"slowest of those slower in every input set `{r.technique}` {_figure(cells, SLOWER)}"
                         f"{clause}; {_per_set(table, program, column, max)}")
        shown.add(r.technique)
    return f"`{column}`: " + "; ".join(parts), shown


def _per_set(table, program, column, pick):
    """"fastest in sets 0 to 2 `a` 0.26-0.31, in sets 3 and 4 `b` 0.39": the row of the lowest (pick
    min) or highest (max) median in each input set, from the table's cells."""
    by_set = medians_by_set(table, program.program, column)
    groups = {}
    for s in sorted(by_set):
        here = by_set[s]
        technique = pick(here, key=here.get)
        groups.setdefault(technique, []).append((s, here[technique]))
    word = "fastest" if pick is min else "slowest"
    return f"{word} " + ", ".join(f"in {sets_text([s for s, _ in g])} `{t}` {_range([m for _, m in g])}"
                                  for t, g in groups.items())


def _named(items):
    if len(items) <= NAMED:
        return ", ".join(items)
    return ", ".join(items[:NAMED]) + f" and {len(items) - NAMED} more"


def _kind(verdict):
    """A verdict as the findings group it: a reason given in place of "same" (power.REASONS) claims
    nothing either."""
    return SAME if verdict in power.REASONS else verdict


def _program_lines(program, table=None, claims=None):
    b = f"`{program.baseline}`"
    ranked = program.ranked
    if not ranked:
        return [f"**{program.program}**: no paired figures against {b}"]
    lines = [f"**{program.program}**, against {b} in the same program run, by the median ratio "
             f"({len(program.columns)} configuration{'s' if len(program.columns) > 1 else ''}):"]
    named = set()
    for column in program.columns:
        text, shown = _column_line(program, column, table, claims)
        lines.append(f"  - {text}")
        named |= shown
    mixed = [r for r in ranked if r.technique in program.toolchain]
    mixed.sort(key=lambda r: program.toolchain.index(r.technique))
    mixed += [r for r in ranked if r.claim == MIXED and r not in mixed]
    lines += [f"  - {_mixed(r)}" for r in mixed[:NAMED]]
    if len(mixed) > NAMED:
        lines.append("  - also depending on the toolchain or the input set: "
                     + _named([f"`{r.technique}`" for r in mixed[NAMED:]]))
    rest = [r for r in ranked if r.claim == FASTER and r.technique not in named and r not in mixed]
    if rest:
        lines.append("  - also faster wherever measured: " + _named([f"`{r.technique}`" for r in rest]))
    same = [r for r in ranked if r.claim == SAME and not r.reasons]
    if same:
        lines.append(f"  - no difference from {b} beyond the noise: " + _named([f"`{r.technique}`" for r in same]))
    unsure = [r for r in ranked if r.claim == SAME and r.reasons]
    for why in dict.fromkeys(w for r in unsure for w in r.reasons):
        lines.append(f"  - no verdict ({why}): " + _named([f"`{r.technique}`" for r in unsure if why in r.reasons]))
    # Worst first, so that what "and N more" leaves out is never the extreme row.
    slower = [r for r in reversed(ranked) if r.claim == SLOWER and r not in mixed]
    if slower:
        lines.append("  - slower wherever measured, worst first: " + _named([
            f"`{r.technique}` ({', '.join(f'{c} {_figure(cells, SLOWER)}' for c, cells in _by_column(r).items())})"
            for r in slower]))
    return lines


def _differences(table, rows_of):
    """The Differences against the reference column, and the columns that were paired with it."""
    reference = table.reference
    ref = table.columns[reference]
    out, paired_columns = [], []
    for i in _real_columns(table):
        if i == reference:
            continue
        cells = {FASTER: [], SLOWER: []}
        ratios = {FASTER: [], SLOWER: []}
        kinds = {}
        same = 0
        for program, rows in rows_of.items():
            for row in rows:
                cell = row.cells[i]
                c = cell.ratio_comparison
                if not _present(cell) or c is None or c.verdict is None:
                    continue
                if table.columns[i].label not in paired_columns:
                    paired_columns.append(table.columns[i].label)
                kinds.setdefault((program, row.technique), set()).add(_kind(c.verdict))
                if _kind(c.verdict) == SAME:
                    same += 1
                    continue
                cells[c.verdict].append((program, row.technique, row.input_set, c.median))
                r = _instruction_ratio(table, cell, row.cells[reference], i, reference)
                if r is not None:
                    ratios[c.verdict].append(r)
        split = tuple(key for key, k in kinds.items() if len(k) > 1)
        for verdict in (SLOWER, FASTER):
            if cells[verdict]:
                out.append(Difference(table.columns[i].label, ref.label, verdict, tuple(cells[verdict]),
                                      _span(ratios[verdict]), same, split))
    return out, paired_columns


def _instruction_ratio(table, cell, against, i, j):
    if not (_counted(table, i) and _counted(table, j)):
        return None
    a = (cell.counts or {}).get(INSTRUCTIONS)
    b = (against.counts or {}).get(INSTRUCTIONS) if _present(against) else None
    return a / b if a and b else None


def _deviation(ratio):
    return max(ratio, 1.0 / ratio)


def _difference_text(d):
    """"slower in 16 cells, most `x` (test4) 2.60-2.73, ...; with 1.04-2.51 times the instructions"; the
    input sets named where a technique's sets disagree ("`sprintf` (test5 set 0) 0.78")."""
    groups, sets = {}, {}
    for program, technique, input_set, median in d.cells:
        groups.setdefault((program, technique), []).append(median)
        sets.setdefault((program, technique), []).append(input_set)
    ranked = sorted(groups.items(), key=lambda g: -max(_deviation(m) for m in g[1]))
    names = [f"`{technique}` ({program}{' ' + sets_text(sets[key]) if key in d.split else ''}) {_range(medians)}"
             for key, medians in ranked[:TOP] for program, technique in (key,)]
    count = len(d.cells)
    text = f"{d.verdict} in {count} cell{'s' if count > 1 else ''}"
    text += (", most " if len(ranked) > TOP else ": ") + ", ".join(names)
    if d.instructions:
        text += f", with {_range(list(d.instructions))} times the instructions"
    return text


def _difference_lines(table, differences, paired_columns):
    real = [table.columns[i].label for i in _real_columns(table) if i != table.reference]
    ref = f"`{table.reference_label}`"
    lines = [f"Configurations against {ref}, paired round by round; only verdicts beyond the noise floor "
             "(a ratio above 1 takes longer):"]
    for label in real:
        if label not in paired_columns:
            continue
        mine = [d for d in differences if d.column == label]
        if mine:
            lines.append(f"  - `{label}`: " + "; ".join(_difference_text(d) for d in mine))
        else:
            lines.append(f"  - `{label}`: no difference beyond the noise")
    empty = {table.columns[i].label for i in _real_columns(table)
             if all(v is None for row in table.rows for v in row.cells[i].values or ())}
    unmeasured = [f"`{label}`" for label in real if label not in paired_columns and label in empty]
    if unmeasured:
        lines.append(f"  - {', '.join(unmeasured)}: no measurements, so nothing is compared")
    unpaired = [f"`{label}`" for label in real if label not in paired_columns and label not in empty]
    if unpaired:
        lines.append(f"  - {', '.join(unpaired)}: not measured in the same rounds as {ref}, so nothing is "
                     "paired and no difference is claimed")
    return lines


def _disagreements(table, rows_of):
    out = []
    real = _real_columns(table)
    for program, rows in rows_of.items():
        base = {(r.input_set): r for r in rows if r.technique == table.baseline}
        for row in rows:
            for i in real:
                cell = row.cells[i]
                if not _present(cell):
                    continue
                b = base.get(row.input_set)
                checks = []
                if row.technique != table.baseline and b is not None and cell.relative_comparison is not None:
                    checks.append((cell.relative_comparison, b.cells[i], i, f"`{table.baseline}`"))
                if i != table.reference and cell.ratio_comparison is not None:
                    checks.append((cell.ratio_comparison, row.cells[table.reference], table.reference,
                                   f"`{table.reference_label}`"))
                for comparison, against, j, name in checks:
                    if comparison.verdict not in (FASTER, SLOWER):
                        continue
                    r = _instruction_ratio(table, cell, against, i, j)
                    if r is None:
                        continue
                    if (comparison.verdict == FASTER and r >= COUNT_GAP) or \
                            (comparison.verdict == SLOWER and r <= 1 / COUNT_GAP):
                        out.append(Disagreement(program, row.technique, row.input_set, table.columns[i].label,
                                                name, comparison.verdict, comparison.median, r))
    return out


def _disagreement_lines(notes):
    if not notes:
        return []
    lines = ["Where the counts and the times disagree (the time says one thing, the instructions the other):"]
    for n in notes[:NOTES]:
        lines.append(f"  - {n.program} `{n.technique}` set {n.input_set} in `{n.column}`: {n.verdict} than "
                     f"{n.against} ({n.median:.2f} of the time) with {n.instructions:.2f} times the instructions")
    if len(notes) > NOTES:
        lines.append(f"  - and {len(notes) - NOTES} more such cells")
    return lines


def _partial_line(run):
    done = run.rounds_done
    text = f"**partial run**: {done} of {run.repetitions} rounds"
    if done < MIN_ROUNDS:
        text += f"; a sign test needs {MIN_ROUNDS} rounds or more for a verdict other than \"same\""
    return text


def _failure_lines(runs):
    """What failed, before anything it leaves out: each program whose runs failed and each program or
    configuration whose counting failed, with the reason (of the first run, for runs)."""
    lines = []
    for number, run in enumerate(runs, 1):
        prefix = f"run {number}: " if len(runs) > 1 else ""
        rounds = run.rounds_done if run.partial else run.repetitions
        for conf in run.configurations:
            for program, entry in conf.programs.items():
                if entry.failures:
                    first = (entry.failures[0].message.splitlines() or [""])[0]
                    failed = len({f.repetition for f in entry.failures if f.repetition is not None})
                    when = f"in {failed} of {rounds} rounds" if failed else "in its calibration"
                    lines.append(f"{prefix}**{conf.name} {program} failed** {when}, first: {first}")
        for name, program, message in run.count_failures:
            reason = (message.splitlines() or [""])[0].removeprefix("counting failed: ")
            lines.append(f"{prefix}**{name}{' ' + program if program else ''}: counting failed**: {reason}")
    return lines


LAYOUT_TEXT = "every count equal: likely code placement, not the code"
CHANGED_NAMED = 5  # changed rows written out in the findings; the change's own section lists them all


def count_words(row):
    """"+116 instructions, +1 allocation": the counts that changed, after against before."""
    parts = []
    for metric in metrics.COUNTS:
        c = row.counts.get(metric.name)
        if c is None or metric.name not in row.counts_changed:
            continue
        words = metric.axis.replace(" per line", "")
        if c.before is None or c.after is None:
            parts.append(f"{words} {'---' if c.before is None else f'{c.before:g}'} -> "
                         f"{'---' if c.after is None else f'{c.after:g}'}")
            continue
        delta = c.difference
        if abs(delta) == 1 and words.endswith("s"):
            words = words[:-1]
        parts.append(f"{delta:+.4g} {words}")
    return ", ".join(parts)


def change_headline(t):
    """The one-line verdict of a change table (changes.Table): how many of its rows differ and how."""
    rows = list(t.rows)
    listed = changes_.listed(rows)
    configurations = len(dict.fromkeys(r.after for r in rows))
    scope = f"{len(rows)} row{'s' if len(rows) != 1 else ''} in {configurations} configuration" \
        + ("s" if configurations != 1 else "")
    unsure = {why: sum(1 for r in rows if r.verdict == why) for why in power.REASONS
              if any(r.verdict == why for r in rows)}
    unsure = "".join(f"; {n} without a time verdict ({why})" for why, n in unsure.items())
    if not listed:
        counts = "every count is equal" if any(r.counts for r in rows) else "nothing was counted"
        return f"no row differs beyond the noise and {counts} ({scope}){unsure}"
    parts = [f"{sum(1 for r in rows if r.verdict == v)} {v}" for v in (paired.SLOWER, paired.FASTER)
             if any(r.verdict == v for r in rows)]
    placed = sum(1 for r in rows if r.layout)
    if placed:
        parts[-1] += f" ({placed} of these with every count equal, likely code placement)"
    counted = sum(1 for r in rows if r.side is None and r.counts_changed)
    if counted:
        parts.append(f"counts changed in {counted}")
    sides = sum(1 for r in rows if r.side is not None)
    if sides:
        parts.append(f"{sides} on one side only")
    return f"{len(listed)} of {scope} differ: " + ", ".join(parts) + unsure


def change_title(t):
    """What a change table compares, in the user's direction: the title of the report's section."""
    if t.kind == changes_.AGAINST_REF:
        return f"Your change against {t.ref}"
    return f"Run {t.run} against run 1"


def change_row_text(row):
    """A changed row in the user's direction: "made `x` (test1 set 0, gcc) 1.50 times slower, +116
    instructions"."""
    where = f"`{row.technique}` ({row.program} set {row.input_set}, {row.after})"
    if row.side is not None:
        return f"{where}: only in `{row.before if row.side == changes_.ONLY_BEFORE else row.after}`"
    counts = count_words(row)
    if row.verdict == paired.SLOWER:
        text = f"made {where} {row.ratio:.2f} times slower"
    elif row.verdict == paired.FASTER:
        text = f"made {where} {1 / row.ratio:.2f} times faster ({row.ratio:.2f} of the time)"
    elif row.verdict is None:
        text = f"{where}: no time verdict (not timed on both sides)"
    elif row.verdict in power.REASONS:
        text = f"{where}: no time verdict ({row.verdict})"
    else:
        text = f"{where}: no time difference beyond the noise"
    if row.layout:
        return f"{text}, with {LAYOUT_TEXT}"
    return f"{text}, {counts}" if counts else text


def placement_line(placed):
    """One line for the rows that differ by placement alone (changes.placed): their count, the range
    of their time ratios and the largest."""
    ratios = [r.ratio for r in placed if r.ratio]
    largest = max(placed, key=changes_.effect)
    where = f"`{largest.technique}` ({largest.program} set {largest.input_set}, {largest.after})"
    span = f": {_range(ratios)} of the time before" if ratios else ""
    return (f"{len(placed)} row{'s differ' if len(placed) != 1 else ' differs'} in time with every count equal "
            f"(likely code placement, not the code){span}, the largest {where} {largest.ratio:.2f}")


def _change_lines(found):
    lines = []
    for t in found:
        title = change_title(t)
        lines.append(f"**{title[0].lower()}{title[1:]}**: {change_headline(t)}")
        placed = changes_.placed(t.rows)
        listed = [r for r in changes_.listed(t.rows) if r not in placed]
        lines += [f"  - {change_row_text(r)}" for r in listed[:CHANGED_NAMED]]
        if len(listed) > CHANGED_NAMED:
            lines.append(f"  - and {len(listed) - CHANGED_NAMED} more, smaller, in the section \"{title}\"")
        if placed:
            lines.append(f"  - {placement_line(placed)}")
    return lines


def build(table, found=()):
    """table: table.Table; found: the change tables (changes.Table)."""
    rows_of = {}
    for row in table.rows:
        rows_of.setdefault(row.program, []).append(row)
    programs = tuple(_rank(table, program, rows) for program, rows in rows_of.items()) \
        if "relative" in table.kinds else ()
    several = len(_real_columns(table)) > 1
    differences, paired_columns = _differences(table, rows_of) if several else ([], [])
    disagreements = _disagreements(table, rows_of)
    lines = [_partial_line(run) for run in table.runs if run.partial]
    lines += _failure_lines(table.runs)
    lines += _change_lines(found)
    claims = []
    for program in programs:
        lines += _program_lines(program, table, claims)
    if several:
        lines += _difference_lines(table, differences, paired_columns)
    lines += _disagreement_lines(disagreements)
    return Findings(programs, tuple(differences), tuple(paired_columns), tuple(disagreements), tuple(lines),
                    tuple(claims))
