"""The report as plain data, built once from an analysis (analysis.analyse): the runs, the noise line,
the change's own section (--against REF, a later file against the first), the findings, the tables in
the order of trust (the change tables, paired figures, raw times last), the configurations, the legend,
the hints and the regressions. The renderers only lay it out.

build reads the Analysis's table into a Source of plain values (the one place that knows the table's
attributes) and lays out the change tables, the sweeps and the findings the analysis computed."""
from __future__ import annotations

import dataclasses
import os
import re

from strbench.analysis import changes, findings as findings_, sweep, table as table_
from strbench.data import callees as callees_, metrics, results
from strbench.data.metrics import fmt_ns, rounded
from strbench.stats import correction, fit, paired, power, sensitivity, summary

STAT_TEXT = {"min": "minimum", "median": "median"}
UNSTABLE_FLAG = "!"
RESOLUTION_FLAG = "~"
LONE_MIN_FLAG = "v"
LAYOUT_FLAG = "^"  # a time difference with every count equal: likely code placement (changes.layout)
FAILED = "failed"  # a cell whose runs or counting failed: the run's section says why
FINDINGS_TITLE = "What this run says"
RECOMMENDATION_TITLE = "What to use"
TECHNIQUES_TITLE = "Your techniques"


# The plain values a document is built from.

@dataclasses.dataclass(frozen=True)
class Paired:
    """A paired comparison: the median of the per-round ratios, its 95 % interval, the sign test's p,
    the rounds and the verdict (None without a paired round)."""
    median: float | None
    low: float | None
    high: float | None
    p: float | None
    rounds: int
    verdict: str | None
    sees: float | None = None  # the cell's own detectable difference, where its "same" was weighed


@dataclasses.dataclass(frozen=True)
class Figure:
    """One cell: a row in one column. present is False where the configuration has no such row."""
    present: bool
    n: int = 0
    missing: int = 0
    headline: float | None = None
    minimum: float | None = None
    median: float | None = None
    spread: float | None = None
    unstable: bool = False
    near_resolution: bool = False
    lone_min: bool = False
    relative: Paired | None = None  # against the baseline technique in the same column
    relative_plain: float | None = None
    ratio: Paired | None = None  # against the same row of the reference column, where paired
    ratio_plain: float | None = None
    noise: Paired | None = None  # a twin column: against the column it repeats
    counts: dict | None = None  # {metric: per line}
    counts_failed: bool = False  # counting the cell's program failed (the run's section says why)
    ratio_layout: bool = False  # the ratio's verdict is a difference with every count equal (changes.layout)
    runs_failed: bool = False  # absent because every run of the program failed in this column
    callees: dict | None = None  # {callee group: instructions per line} (data/callees.py), where split


@dataclasses.dataclass(frozen=True)
class SourceColumn:
    label: str
    run: int
    name: str
    twin_of: str | None
    counts_note: str | None  # why it has no counts, None when it has them
    build: results.Build
    runs_on: str
    headings: dict  # {program: the program's heading line}


@dataclasses.dataclass(frozen=True)
class SourceRow:
    program: str
    technique: str
    input_set: int
    figures: tuple  # one Figure per column


@dataclasses.dataclass(frozen=True)
class Source:
    runs: tuple  # table.RunRecord per results file
    columns: tuple
    rows: tuple
    stat: str
    baseline: str
    reference: int  # index of the reference column
    kinds: tuple
    noise: dict  # {run number: table.Noise}
    verdicts: dict = dataclasses.field(default_factory=dict)  # {table: its verdicts} (table.verdict_counts)
    power: dict = dataclasses.field(default_factory=dict)  # {run number: table.Table.power's sentence}
    reference_note: str | None = None  # table.Table.reference_note

    @property
    def reference_label(self):
        return self.columns[self.reference].label if self.columns else ""


def _paired(comparison):
    if comparison is None:
        return None
    return Paired(comparison.median, comparison.low, comparison.high, comparison.p, comparison.rounds,
                  comparison.verdict, comparison.sees)


def _ratio_layout(table, row, index):
    """Whether a cell's verdict against the reference column is a difference with every count equal,
    where both columns were counted."""
    cell, against = row.cells[index], row.cells[table.reference]
    c = cell.ratio_comparison
    if c is None or index == table.reference or table.columns[index].counts_note is not None \
            or table.columns[table.reference].counts_note is not None:
        return False
    return changes.layout(c.verdict, changes.count_changes(against.counts, cell.counts))


def _source(table):
    """The Source of a table.Table."""
    columns = []
    for column in table.columns:
        headings = {program: entry.heading.strip()
                    for program, entry in column.configuration.programs.items() if entry.heading}
        columns.append(SourceColumn(column.label, column.run, column.name, column.twin_of, column.counts_note,
                                    column.configuration.build, column.configuration.runs_on or "", headings))
    originals = {i: next((j for j, o in enumerate(columns) if o.run == c.run and o.name == c.twin_of), None)
                 for i, c in enumerate(columns) if c.twin_of}
    measured = {(index, row.program) for row in table.rows for index, cell in enumerate(row.cells)
                if cell.values is not None}
    rows = []
    for row in table.rows:
        figures = []
        for index, cell in enumerate(row.cells):
            if cell.values is None:
                entry = table.columns[index].configuration.programs.get(row.program)
                failed = (index, row.program) not in measured and bool(entry and entry.failures)
                figures.append(Figure(False, counts=cell.counts, runs_failed=failed, callees=cell.callees))
                continue
            s = cell.summary
            noise = None
            original = originals.get(index)
            if original is not None and row.cells[original].values is not None:
                noise = _paired(cell.twin_comparison)
            figures.append(Figure(True, s.n, s.missing, cell.headline, s.min, s.median, s.spread, s.unstable,
                                  s.near_resolution, s.lone_min, _paired(cell.relative_comparison), cell.relative,
                                  _paired(cell.ratio_comparison), cell.ratio, noise, cell.counts,
                                  row.program in table.columns[index].counts_failed,
                                  _ratio_layout(table, row, index), callees=cell.callees))
        rows.append(SourceRow(row.program, row.technique, row.input_set, tuple(figures)))
    return Source(table.runs, tuple(columns), tuple(rows), table.stat, table.baseline, table.reference,
                  tuple(table.kinds), dict(table.noise), table.verdict_counts(), dict(table.power),
                  table.reference_note)


# The document.

@dataclasses.dataclass(frozen=True)
class Cell:
    text: str
    key: object = None  # sort key: a number, a text, or None (sorts last)
    verdict: str | None = None  # faster, slower, same
    interval: str | None = None  # the paired figure in full, for a hover text


@dataclasses.dataclass(frozen=True)
class Column:
    label: str
    numeric: bool  # right-aligned, sorted as numbers


@dataclasses.dataclass(frozen=True)
class Table:
    id: str  # unique in the document, letters, digits and dashes
    title: str
    columns: tuple
    rows: tuple  # tuples of Cell
    note: str = ""  # a sentence under the title: what the figures are
    filter_column: int | None = 1  # the technique column
    # The leading columns that name a row, repeated in each part where a text report splits a wide table;
    # None: the key columns where the table starts with them, else the table is listed row by row.
    keys: int | None = None


@dataclasses.dataclass(frozen=True)
class RunSection:
    title: str
    lines: tuple


@dataclasses.dataclass(frozen=True)
class Document:
    title: str
    runs: tuple  # RunSection per results file
    noise: tuple  # lines
    findings: object  # analysis.findings.Findings: what the run says
    tables: tuple  # in the order of trust: paired, noise, counts, raw times
    configurations: Table
    headings: tuple  # lines
    legend: tuple  # lines
    hints: tuple  # lines
    regressions: tuple = ()  # the lines of the "Regressions" section, empty where every rule holds
    techniques: tuple = ()  # the lines of the "Your techniques" section (strbench try), first
    changes: tuple = ()  # RunSection per change table: the change's rows that differ, after the noise lines
    bars: tuple = ()  # Bars per program: where each counted row's instructions go, for the page's chart
    recommendations: tuple = ()  # lines: what to use per configuration, right after the runs
    line_programs: tuple = ()  # the programs whose rows the recommendations compare


def fmt_pct(value):
    return f"{value * 100:.1f}%" if value < 0.1 else f"{value * 100:.0f}%"


def fmt_comparison(comparison, plain=None):
    """"0.87 (0.85-0.90) faster"; the plain ratio where nothing was paired."""
    if comparison is None or comparison.median is None:
        return "" if plain is None else f"{plain:.2f}"
    text = f"{comparison.median:.2f}"
    if comparison.low is not None:
        text += f" ({comparison.low:.2f}-{comparison.high:.2f})"
    return text if comparison.verdict is None else f"{text} {verdict_text(comparison)}"


def verdict_text(comparison):
    """The verdict as a cell shows it: "too noisy: sees 13 %" where the cell's own detectable difference
    is above the bar of a verdict of same."""
    if comparison.verdict != power.TOO_NOISY:
        return comparison.verdict
    sees = getattr(comparison, "sees", None)
    return f"{comparison.verdict}: sees {'over 100' if sees is None else f'{100 * sees:.0f}'} %"


def _figure_text(figure, low, high, rounds, test):
    """"<figure>, 95% interval <low>-<high>, <test>, <rounds>", or the figure of too few rounds."""
    if low is None:
        return f"{figure} of {rounds}, too few for a 95% interval, {test}"
    return f"{figure}, 95% interval {low:.3f}-{high:.3f}, {test}, {rounds}"


def interval_text(comparison):
    """The hover text of a paired cell: the median of the per-round ratios and the sign test's p."""
    if comparison.low is None:
        return f"median {comparison.median:.3f} of {comparison.rounds} rounds, too few for a 95% interval"
    return (f"median {comparison.median:.3f}, 95% interval {comparison.low:.3f}-{comparison.high:.3f}, "
            f"sign test p = {comparison.p:.2g}, {comparison.rounds} rounds")


def ref_text(row):
    """The hover text of a row against REF: the median of the paired per-round ratios, the sign test's p
    and the Benjamini-Hochberg q-value over the table that the verdict was judged on."""
    return _figure_text(f"median {row.ratio:.3f}", row.low, row.high, f"{row.rounds} rounds",
                        f"sign test p = {row.p:.2g}, Benjamini-Hochberg q = {row.q:.2g} over the table")


def across_text(row, baseline):
    """The hover text of a row across files: the Hodges-Lehmann shift of the within-run ratio and the
    Mann-Whitney p after Holm's correction over the table that the verdict was judged on."""
    return _figure_text(f"Hodges-Lehmann shift {row.ratio:.3f} of the ratio to {baseline}", row.low, row.high,
                        f"{row.rounds} and {row.rounds_after} rounds",
                        f"Mann-Whitney p = {row.p:.2g} after Holm's correction over the table")


def time_text(figure, stat):
    """"71 (median 122) !": the headline and the other figure in ns, which cannot be read as a change,
    then the flags."""
    if figure.n == 0:
        return "---"
    text = fmt_ns(figure.headline)
    other, name = (figure.median, "median") if stat == "min" else (figure.minimum, "min")
    if figure.n >= 2 and other is not None:
        text += f" ({name} {fmt_ns(other)})"
    if figure.missing:
        text += f" ({figure.n}/{figure.n + figure.missing})"
    flags = (UNSTABLE_FLAG if figure.unstable else "") + (RESOLUTION_FLAG if figure.near_resolution else "") \
        + (LONE_MIN_FLAG if figure.lone_min else "")
    return f"{text} {flags}" if flags else text


def short_reason(note):
    """A column's counts note as a cell: "n/a: wine" and the like."""
    if note == "off":
        return "off"
    if note.startswith("counting failed"):
        return "failed: no valgrind" if "not installed" in note else "failed"
    if "wine" in note:
        return "n/a: wine"
    if "not installed" in note:
        return "n/a: no valgrind"
    return "n/a"


KEY_COLUMNS = (Column("program", False), Column("technique", False), Column("set", True))


def _key_cells(row):
    return (Cell(row.program, row.program), Cell(row.technique, row.technique),
            Cell(str(row.input_set), row.input_set))


def _paired_cell(comparison, plain, layout=False):
    if comparison is None or comparison.median is None:
        return Cell("" if plain is None else f"{plain:.2f}", plain)
    text = fmt_comparison(comparison) + (f" {LAYOUT_FLAG}" if layout else "")
    return Cell(text, comparison.median, comparison.verdict, interval_text(comparison))


def _table(source, table_id, title, note, columns, cell_of):
    """A table over the key columns and the given (index, header) columns; a row with no text in any
    of them is left out."""
    rows = []
    for row in source.rows:
        cells = tuple(cell_of(row.figures[i], source.columns[i]) for i, _ in columns)
        if any(c.text for c in cells):
            rows.append(_key_cells(row) + cells)
    return Table(table_id, title, KEY_COLUMNS + tuple(Column(header, True) for _, header in columns),
                 tuple(rows), note)


def _real(source):
    return [i for i, c in enumerate(source.columns) if not c.twin_of]


def _absent(figure):
    """The cell of a row a column lacks: empty, or "failed" where every run of its program failed."""
    return Cell(FAILED if figure.runs_failed else "")


def _relative_table(source):
    b = source.baseline
    return _table(source, "against-baseline", f"Time against {b}",
                  f"Each configuration's rows against its own `{b}` row, paired round by round: the median "
                  "ratio, its 95% interval and the verdict. Below 1 is faster.",
                  [(i, f"{source.columns[i].label} /{b}") for i in _real(source)],
                  lambda f, c: _paired_cell(f.relative, f.relative_plain) if f.present else _absent(f))


def _compared(source):
    """The columns compared with the reference column: the real configurations but the reference (all
    of them where the reference is a twin)."""
    return [i for i, c in enumerate(source.columns)
            if i != source.reference and not c.twin_of]


def shows_ratio(source):
    return "ratio" in source.kinds and bool(_compared(source))


def _ratio_table(source):
    ref = source.reference_label
    paired_ref = ("; a configuration beside its REF build shows the comparison of the table \"Against REF\", "
                  "seen from the column's side" if any(run.against for run in source.runs) else "")
    return _table(source, "against-reference", f"Time against {ref}",
                  f"Each row against the same row of {ref}, measured in neighbouring runs of every round "
                  "(across results files the plain ratio of the times, without a verdict; the across-files table "
                  f"compares the within-run ratios, with one{paired_ref}).",
                  [(i, f"{source.columns[i].label} /{ref}") for i in _compared(source)],
                  lambda f, c: _paired_cell(f.ratio, f.ratio_plain, f.ratio_layout) if f.present else _absent(f))


def _original_label(source, index):
    """The label of the column a twin repeats, in the same run."""
    twin = source.columns[index]
    return next((c.label for c in source.columns if c.run == twin.run and c.name == twin.twin_of), twin.twin_of)


def _noise_table(source):
    twins = [i for i, c in enumerate(source.columns) if c.twin_of]
    if not twins:
        return None
    return _table(source, "noise", "Measured noise: the twin against its original",
                  "The same programs run twice in every round; any difference here is the machine's noise.",
                  [(i, f"{source.columns[i].label} /{_original_label(source, i)}") for i in twins],
                  lambda f, c: _paired_cell(f.noise, None) if f.present else _absent(f))


def count_metrics(source):
    """The count metrics (metrics.Metric) whose tables the report shows: those chosen, where something
    was counted or counting failed."""
    if not any(c.counts_note is None or c.counts_note.startswith("counting failed") for c in source.columns):
        return []
    return [m for m in metrics.COUNTS if m.name in source.kinds]


def _count_cell(figure, column, metric):
    if column.counts_note is not None:
        return Cell(short_reason(column.counts_note))
    value = (figure.counts or {}).get(metric.field)
    if value is None:
        return Cell((FAILED if figure.counts_failed else "---") if figure.present else "")
    return Cell(metric.format(value), value)


COUNT_NOTES = {"instructions": "Exact and repeatable under callgrind: the figure to trust first on a noisy machine.",
               "cycles": "A model of the time from callgrind's simulated caches, repeatable too.",
               "allocations": "Heap allocations per line inside the timed batch."}


def _count_table(source, metric):
    return _table(source, metric.field.replace("_", "-"), metric.title, COUNT_NOTES.get(metric.name, ""),
                  [(i, source.columns[i].label) for i in _real(source)],
                  lambda f, c: _count_cell(f, c, metric))


@dataclasses.dataclass(frozen=True)
class Bar:
    """One counted cell's instructions per line by callee group (data/callees.GROUPS order)."""
    technique: str
    input_set: int
    column: str
    total: float
    parts: tuple  # (group key, instructions per line)


@dataclasses.dataclass(frozen=True)
class Bars:
    program: str
    table_id: str  # the "where it goes" table of the same figures
    bars: tuple


CALLEES_TITLE = "where the instructions go"


def _callee_groups(source, program):
    """The group keys that carry instructions in some counted cell of a program, in the table order."""
    used = set()
    for row in source.rows:
        if row.program != program:
            continue
        for i in _real(source):
            split = row.figures[i].callees
            if split and source.columns[i].counts_note is None:
                used |= {k for k, v in split.items() if abs(v) >= 0.5}
    return [g for g in callees_.GROUPS if g.key in used]


def _callee_tables(source):
    """Per program with a split cell: a table of each counted row's instructions per line by callee
    group (its self cost, the function's own instructions), a row per (technique, input set,
    configuration); and the same figures as Bars."""
    tables, charts = [], []
    for program in dict.fromkeys(r.program for r in source.rows):
        groups = _callee_groups(source, program)
        if not groups:
            continue
        ident = f"callees-{re.sub(r'[^A-Za-z0-9-]+', '-', program).strip('-')}"
        rows, bars = [], []
        for row in (r for r in source.rows if r.program == program):
            for i in _real(source):
                f, column = row.figures[i], source.columns[i]
                total = (f.counts or {}).get("instructions")
                if not f.callees or column.counts_note is not None or total is None:
                    continue
                values = [f.callees.get(g.key, 0.0) for g in groups]
                rows.append(_key_cells(row) + (Cell(column.label, column.label), Cell(fmt_ns(total), total))
                            + tuple(Cell(_group_text(v, total), v) for v in values))
                bars.append(Bar(row.technique, row.input_set, column.label, total,
                                tuple((g.key, v) for g, v in zip(groups, values))))
        header = KEY_COLUMNS + (Column("configuration", False), Column("instructions", True)) + tuple(
            Column(g.label, True) for g in groups)
        tables.append(Table(ident, f"{program}: {CALLEES_TITLE}", header, tuple(rows),
                            CALLEES_NOTE, keys=len(KEY_COLUMNS) + 1))
        charts.append(Bars(program, ident, tuple(bars)))
    return tables, tuple(charts)


CALLEES_NOTE = ("Each counted row's instructions per line by where they are executed: each function's own "
                "instructions (its callees' counted where they run), grouped by its name (the patterns are in "
                "`tools/strbench/data/callees.py`); the groups sum to the row's instructions. \"unnamed\": "
                "functions without a symbol, which are not guessed; \"other\" holds the harness's loop and sink. "
                "The share of the row's instructions follows each figure.")


def _group_text(value, total):
    if abs(value) < 0.5:
        return "0"
    share = f" ({value / total * 100:.0f}%)" if total > 0 and value > 0 else ""
    return f"{value:.0f}{share}"


def _time_table(source):
    stat = STAT_TEXT[source.stat]
    return _table(source, "raw-times", f"Raw times: ns per line, the {stat} of the repetitions",
                  "These move by up to 2x on a shared machine from one run to the next; compare them only "
                  "within one run, and prefer the paired tables above.",
                  [(i, c.label) for i, c in enumerate(source.columns)],
                  lambda f, c: (Cell(time_text(f, source.stat), f.headline) if f.present else _absent(f)))


def _sweep_id(program, index):
    """sweep-PROGRAM where the name is letters, digits and dashes; else the name's letters, digits and
    dashes and the sweep's number, which keeps two names of one slug apart."""
    slug = re.sub(r"[^A-Za-z0-9-]+", "-", program).strip("-")
    return f"sweep-{program}" if slug == program else f"sweep-{slug}-{index}"


def _sweep_tables(source, sweeps):
    """Per swept program (sweep.Sweep): the fixed and per-byte cost of each (configuration, technique),
    where the baseline's lines cross the others', and the cheapest technique along the lengths."""
    tables = []
    for index, s in enumerate(sweeps, 1):
        ident, lengths = _sweep_id(s.program, index), ", ".join(str(n) for n in s.lengths)
        rows = []
        for f in s.fits:
            texts = fit.summary_row(f)
            time, counted = f.time, [f.count_fits.get(m) for m in ("instructions", "allocations")]
            keys = [f.configuration, f.technique, time and time.fixed, time and time.per_byte,
                    counted[0] and counted[0].fixed, counted[0] and counted[0].per_byte,
                    counted[1] and counted[1].fixed, texts[-1]]
            rows.append(tuple(Cell(t, k) for t, k in zip(texts, keys)))
        tables.append(Table(ident, f"{s.program}: fixed and per-byte cost",
                            tuple(Column(h, 2 <= i <= 6) for i, h in enumerate(fit.SUMMARY_HEADING)), tuple(rows),
                            f"cost = fixed + per byte \u00d7 length over the message lengths {lengths}: the "
                            "counts by least squares on relative residuals, so that every length weighs alike "
                            "(\"count fit\" gives the largest residual: \"exact\" where there is none), the time "
                            "round by round (the median of the rounds' lines and its 95% interval), so that the "
                            "machine's drift stays out of the slope; a cost or bound below 0, noise around a cost "
                            f"of about 0, is shown as 0. A count line off by more than {fit.TOLERANCE:.0%} at a "
                            "length is not linear; where two lines fit, it bends at the first length of the "
                            "second (see the legend)", filter_column=1, keys=2))
        crossed = [(c.configuration, c.metric, _crossing_text(c), c.confirmed) for c in s.crossings]
        if crossed:
            tables.append(Table(f"{ident}-crossings", f"{s.program}: where {source.baseline} is overtaken",
                                tuple(Column(h, False) for h in ("configuration", "metric", "crossing",
                                                                 "measured points")),
                                tuple((Cell(c, c), Cell(m, m), Cell(t, t), Cell("agree" if ok else "disagree", ok))
                                      for c, m, t, ok in crossed),
                                f"Where the fitted lines of `{source.baseline}` and another row cross inside the "
                                "swept lengths. A length is given only where the two lines are apart at the swept "
                                "lengths on both sides of it: a time line's band at a length is the 95% interval "
                                "of the rounds' lines there, a count line's its value within its largest residual, "
                                "and two lines whose bands overlap are tied there; otherwise the crossing says, "
                                "length by length, which one is cheaper beyond the bands or that they are tied. "
                                "The measured points agree when every length below is cheaper for the one "
                                "overtaken and every length above for the other (the time by the median of the "
                                "paired per-round ratios)", filter_column=2))
        cheapest = [(c.configuration, sweep.cheapest_sentence(c)) for c in s.cheapest]
        tables.append(Table(f"{ident}-cheapest", f"{s.program}: the cheapest along the lengths",
                            (Column("configuration", False), Column("cheapest by the time's lines", False)),
                            tuple((Cell(c, c), Cell(t or "", t)) for c, t in cheapest),
                            "The lowest of the fitted time lines from the shortest length to the longest, at each "
                            "swept length with every line whose band overlaps it there (tied); a length between "
                            "two lone cheapest rows is where their lines cross"
                            + ("" if crossed else f"; `{source.baseline}` is overtaken nowhere inside the lengths"),
                            filter_column=None, keys=1))
    return tables


def _crossing_text(c):
    """"a is overtaken by b at 61 bytes" where the crossing is stated, else "a and b: " and what holds."""
    if c.stated:
        return f"{c.overtaken} is overtaken by {c.overtaker} {c.statement()}"
    return f"{c.overtaken} and {c.overtaker}: {c.statement()}"


def _configurations(source):
    header = ("configuration", "compiler", "standard library", "build type", "flags", "linker flags", "runs on")
    rows = []
    for column in source.columns:
        build = column.build
        compiler = " ".join(x for x in (build.compiler_id, build.compiler_version) if x)
        if build.compiler:
            compiler += f" ({os.path.basename(build.compiler)})"
        texts = (column.label, compiler, build.stdlib, build.build_type, build.cxx_flags, build.linker_flags,
                 column.runs_on)
        rows.append(tuple(Cell(t or "", t or "") for t in texts))
    return Table("configurations", "Configurations", tuple(Column(h, False) for h in header), tuple(rows),
                 filter_column=None, keys=1)


def _samples_text(r):
    """How a round measured each cell, where it took several samples."""
    if not r.samples or r.samples == 1:
        return ""
    passes = f" ({', '.join(r.passes)}: passes within their runs)" if r.passes else ""
    return f", each cell's value of a round the median of {r.samples} samples{passes}"


def _reference_run(source):
    return source.columns[source.reference].run if source.columns else None


def _run_section(index, r, reference_note=None):
    c = r.machine
    pinned = f"pinned to CPU {c.cpu_pinned}" if c.cpu_pinned is not None else "no --cpu"
    count = ", ".join(f"{program} {n}" for program, n in r.count.items())
    lines = [f"date {c.date}, host {c.host}, {c.os}",
             f"CPU {c.cpu_model}, {c.cpu_count} cores ({c.cpus_usable} usable, {pinned})",
             f"count {count}; {r.repetitions} repetitions" + _samples_text(r)]
    if r.design:
        lines.append(f"design: {r.design['kind']} ({r.design['why']})")
    chosen = r.chosen
    if chosen:
        what = [f"programs {', '.join(chosen.programs)}"] if chosen.programs is not None else []
        what += [f"techniques matching `{chosen.techniques}`"] if chosen.techniques is not None else []
        lines.append(f"filtered: {'; '.join(what)}")
    extra = []
    if r.budget_seconds is not None:
        extra.append(f"budget {r.budget_seconds:g} s")
    if r.fastest_batch_ms is not None:
        ms = r.fastest_batch_ms
        extra.append(f"fastest batch {ms:.1f} ms" if ms >= 0.1 or ms == 0 else f"fastest batch {ms:.4f} ms")
    if r.measurement_seconds is not None:
        extra.append(f"measured in {r.measurement_seconds:.0f} s")
    if extra:
        lines.append(", ".join(extra))
    if r.recovered:
        lines.append(f"**{'partial' if r.partial else 'recovered'}**: killed after "
                     + (f"{r.rounds_done or 0} of {r.repetitions} rounds" if r.partial else "its last round")
                     + ", before it saved; the rounds its journal kept are recovered, the one it was in is lost")
    elif r.partial:
        by = f"an error ({r.error})" if r.error else r.interrupted_by or "a signal"
        lines.append(f"**partial**: stopped by {by} after "
                     f"{r.rounds_done or 0} of {r.repetitions} rounds; a cell counts the runs its "
                     "program had")
    lines += [f"**warning**: {w}" for w in r.warnings]
    lines += not_measured_lines(r)
    lines += [f"**reference**: {reference_note}"] if reference_note else []
    for conf in r.configurations:
        for program, entry in conf.programs.items():
            failures = entry.failures
            if failures:
                first = failures[0].message.splitlines()[0] if failures[0].message else ""
                lines.append(f"**{conf.name} {program}**: {len(failures)} failed run(s), first: {first}")
    for name, program, message in r.count_failures:
        lines.append(f"**{name}{' ' + program if program else ''}**: {message.splitlines()[0] if message else ''}")
    return RunSection(f"Run {index}: `{r.path}`", tuple(lines))


def not_measured_lines(r):
    """A line per configuration asked for but not measured: skipped (and what would bring it) or failed."""
    return [f"**{n.name}**: not measured, {n.outcome}: {n.reason}" for n in r.not_measured]


def _noise_lines(source):
    """Per run: the twin's measured noise, checked on held-out rounds, and the smallest difference the
    run tells apart; the position-effect check; or that no twin ran."""
    lines = []
    for number in range(1, len(source.runs) + 1):
        prefix = f"run {number}: " if len(source.runs) > 1 else ""
        n = source.noise.get(number)
        unsure = source.power.get(number)
        if n is None:
            lines.append(f"{prefix}**{sensitivity.text(None, twin=False)}**, nor how often its verdicts are "
                         "false alarms")
            if unsure:
                lines.append(f"{prefix}**{unsure}**")
            continue
        if n.floor is None:
            continue
        line = (f"{prefix}**measured noise** {fmt_pct(n.floor)}: {n.twin} against {n.original}, the same "
                "programs run twice in every round, differ by at most that on 95% of the "
                f"{n.cells} cells (largest {fmt_pct(n.largest)})")
        held = n.held_out
        if held:
            line += (f"; held out, each half of the rounds judged with the floor of the other: "
                     f"{held.sign} of {held.judged} cell halves called different by the {held.test} "
                     f"test ({held.expected:.1f} expected from its exact size), {held.floor} with the floor, "
                     f"{held.table} table-wide")
        placed = f"{n.placement.text()}; " if n.placement else ""
        lines.append(f"{line}; {placed}{n.spread.text() if n.spread else sensitivity.text(n.detectable)}{_acted(n)}")
        if unsure:
            lines.append(f"{prefix}**{unsure}**")
        if held and held.warning(n.twin, n.original):
            lines.append(f"{prefix}**warning**: {held.warning(n.twin, n.original)}")
        where = n.position
        if where is None:
            lines.append(f"{prefix}**position check**: the results file has no run order, so a position effect "
                         "cannot be checked")
        elif where.text(n.twin, n.original):
            lines.append(f"{prefix}**position check**: {where.text(n.twin, n.original)}")
        elif n.position_warning() is None:
            lines.append(f"{prefix}**position check**: no position effect, {n.twin} against {n.original} "
                         f"{_ratio(where.before)} when it ran before it ({where.rounds_before} rounds), "
                         f"{_ratio(where.after)} after it ({where.rounds_after} rounds), "
                         f"p = {rounded(where.p, 5):.2g}")
        else:
            lines.append(f"{prefix}**position check**: {n.position_warning()}")
    return tuple(lines)


def _acted(noise):
    """" in the change table (against REF), at the cut-off p < 0.0012 its correction applies": which
    table's verdicts the run's detectable difference is that of; "" where not known."""
    acted = noise.tables.get(noise.acted) if getattr(noise, "tables", None) else None
    if acted is None:
        return ""
    return f" in {table_.TABLE_NAMES.get(acted.table, acted.table)}, at the cut-off p < {acted.cutoff:.2g} its " \
        "correction applies"


def _ratio(value):
    """A ratio of the position check as its record rounds it, to three decimals."""
    return "---" if value is None else f"{rounded(value, 5):.3f}"


def _position_hints(source):
    """The position-effect warnings, first among the hints."""
    several = len(source.runs) > 1
    return tuple(f"{f'run {number}: ' if several else ''}{n.position_warning()}: the twin's held-out check and "
                 "the verdicts of this run may owe something to when each configuration ran"
                 for number, n in sorted(source.noise.items()) if n.position_warning())


def _tests(source):
    """The paired tests of the runs' verdicts, as the legend names them."""
    names = {paired.SIGN: "the exact sign test", paired.SIGNED_RANK: "the signed-rank test on the log ratios, "
             "its figure the Hodges-Lehmann estimate"}
    used = dict.fromkeys(n.test for n in source.noise.values()) or {paired.SIGN: None}
    return "; ".join(names.get(t, t) for t in used) + (", as each run's twin chose" if len(used) > 1 else "")


def _verdicts_legend(source, found=()):
    """The legend line that names the table-wide method, over the tables the report shows; found: the
    change tables, whose rows against REF are a table of their own."""
    names = {"relative": f"against {source.baseline}", "ratio": f"against {source.reference_label}",
             "twin": "of the twin"}
    shown = {"relative": "relative" in source.kinds, "ratio": shows_ratio(source), "twin": "ratio" in source.kinds}
    counts = {names[name]: n for name, n in source.verdicts.items() if shown[name]}
    for t in (t for t in found if t.kind == changes.AGAINST_REF):
        n = sum(1 for r in t.rows if r.comparison is not None and r.comparison.verdict is not None)
        if n:
            counts[f"against {t.ref}"] = n
    return [correction.legend(counts)] if counts else []


def _headings(source):
    seen = {}
    for column in source.columns:
        for program, heading in column.headings.items():
            seen.setdefault((column.run, program), heading)
    several = len(source.runs) > 1
    return tuple(f"{f'run {run} ' if several else ''}{program}: `{heading}`"
                 f"{sweep.heading_sets(source.runs[run - 1].configurations, program)}"
                 for (run, program), heading in sorted(seen.items()))


def _bends_legend(sweeps):
    """The legend's line on "bends at" where a sweep's count fit says it, else []."""
    if not any(f.bend is not None for s in sweeps for t in s.fits for f in t.count_fits.values() if f is not None):
        return []
    return [f"`bends at N bytes` (a sweep's count fit): one straight line is off by more than {fit.TOLERANCE:.0%} "
            f"at some length, and two lines, one up to the swept length before N and one from N on, fit within "
            f"{fit.TOLERANCE:.0%}; the one line's largest residual is in brackets. A bend that most rows share at "
            "the same length is the C library's, not the techniques': glibc's vectorised `strlen` and `memcpy` "
            "handle short strings in straight-line code by size class and longer ones in loops that cost less "
            "per byte, so the counts grow by steps and then more slowly (docs/sweep.md)"]


def _legend(source, sweeps=(), placed=False, found=()):
    """sweeps: the sweep fits; placed: whether a cell carries LAYOUT_FLAG; found: the change tables."""
    stat = STAT_TEXT[source.stat]
    other = "median" if source.stat == "min" else "minimum"
    lines = []
    against = []
    if "relative" in source.kinds:
        against.append(f"/{source.baseline}: against {source.baseline} in the same configuration and input set")
    if shows_ratio(source):
        against.append(f"/{source.reference_label}: against the same row of {source.reference_label}")
    if against:
        lines += [
            "; ".join(against),
            "a relative figure: the median of the per-round ratios of two values measured next to each other "
            "(in the same program run for techniques, in neighbouring runs for configurations), then its 95% "
            "interval and the verdict: \"faster\" or \"slower\" where the run's paired test over the rounds "
            f"({_tests(source)}) gives p < {paired.ALPHA:g} once adjusted for the whole table (below) and the "
            "median is further from 1 than the measured noise, else \"same\"; where the cell cannot tell apart "
            f"{100 * power.LIMIT:.0f} %, the reason stands in place of \"same\": \"{power.TOO_FEW_ROUNDS}\" (fewer "
            f"rounds than any rejection needs), \"{power.NO_TWIN}\" (no measured noise), \"{power.TOO_NOISY}\" "
            "(the cell's own detectable difference at its table's cut-off above it, given as `sees N %`). "
            "These hold on a noisy machine where the times do not. Across results files a column's ratio is "
            "the plain ratio of the times, without a verdict; the across-files table compares each file's "
            "within-run ratios against the baseline technique, with a verdict",
        ]
        lines += _verdicts_legend(source, found)
    counted = count_metrics(source)
    lines += [m.legend for m in counted]
    if counted:
        lines.append("per line, for the counts: the difference of a batch's cost between two runs with different "
                     "counts, divided by the difference of the counts, so the first calls' warm-up drops out; "
                     "`n/a: wine`: valgrind cannot run the wine configuration; `off`: not counted; "
                     "`failed`: counting the program failed (the run's section says why), which fails the run "
                     "and any --fail-on count rule over it")
    if "time" in source.kinds:
        lines += [
            f"raw time: the {stat} over the repetitions of the time to build one line, in ns, then the {other} "
            f"in brackets, in ns too, never a change; the spread is {summary.SPREAD_TEXT}. On a shared machine it "
            "moves by up to 2x from one run to the next: compare times only within one run",
            f"`{UNSTABLE_FLAG}` unstable: spread {summary.UNSTABLE_SPREAD:.0%} or more",
            f"`{LONE_MIN_FLAG}` lone minimum: {summary.LONE_MIN_GAP:.0%} or more below every other repetition "
            "(3 or more), a single fast reading",
            f"`{RESOLUTION_FLAG}` near the resolution: at or below {summary.NEAR_RESOLUTION_NS:g} ns one step of "
            f"the programs' output ({summary.RESOLUTION_NS:g} ns) is "
            f"{summary.RESOLUTION_NS / summary.NEAR_RESOLUTION_NS:.0%} of the value or more",
        ]
    if placed:
        lines.append(LAYOUT_LEGEND)
    lines.append("`---`: the program printed no value" + (" (in a count table: callgrind gave none)" if counted else "")
                 + "; empty: no such row in this configuration; (n/m): only n of m repetitions gave a value")
    if any(f.runs_failed for row in source.rows for f in row.figures):
        lines.append(f"`{FAILED}` in a time table: every run of the program failed in this configuration (the run's "
                     "section says why)")
    sets = sweep.sets_legend([r.configurations for r in source.runs])
    lines += _bends_legend(sweeps)
    lines.append("set: input set; test1 and test4 0 = short line, 1 = long line" + (f"; {sets}" if sets else ""))
    return tuple(lines)


def _cells(n, one="is", many="are"):
    return f"{n} cell {one}" if n == 1 else f"{n} cells {many}"


def _hints(source):
    measured = [f for row in source.rows for f in row.figures if f.present and f.n]
    hints = []
    unstable = [f for f in measured if f.unstable]
    if unstable:
        hints.append(f"{len(unstable)} of {_cells(len(measured))} unstable: their times can be off by their "
                     "spread; read the paired relative figures and their verdicts, and the counts, which do not "
                     "depend on it")
    lone = [f for f in measured if f.lone_min]
    if lone and source.stat == "min":
        hints.append(f"{_cells(len(lone), 'has', 'have')} a lone minimum (`{LONE_MIN_FLAG}`): one fast reading "
                     "far below the others sets the figure; compare with --stat median")
    near = [f for f in measured if f.near_resolution]
    if near:
        hints.append(f"{_cells(len(near))} at or below {summary.NEAR_RESOLUTION_NS:g} ns: differences smaller "
                     f"than {summary.RESOLUTION_NS:g} ns cannot show in the programs' output")
    single = [f for f in measured if f.n < 2]
    if single:
        hints.append(f"{_cells(len(single), 'has', 'have')} fewer than 2 repetitions: no spread, so no sign of "
                     "noise")
    return tuple(hints)


def _count_change(change):
    if change.before is None or change.after is None:
        return Cell("---" if change.before is None and change.after is None else
                    f"{'---' if change.before is None else fmt_ns(change.before)} -> "
                    f"{'---' if change.after is None else fmt_ns(change.after)}")
    delta = change.difference
    if abs(delta) < 1e-9:
        return Cell("=", 0.0, interval=f"{fmt_ns(change.after)} on both sides")
    share = f" ({change.percent:+.1f}%)" if change.percent is not None else ""
    return Cell(f"{delta:+.4g}{share}", delta, interval=f"{fmt_ns(change.before)} -> {fmt_ns(change.after)}")


def _change_rows(compared, baseline, hover, plain):
    """The header and rows of a change table; hover: the hover text of a row's time."""
    shown = [m for m in metrics.COUNTS if any(m.name in r.counts for r in compared)]
    header = KEY_COLUMNS + (Column("configuration", False), Column("time", True)) \
        + ((Column("plain ratio*", True),) if plain else ()) \
        + tuple(Column(m.title.replace(" per line", "").lower(), True) for m in shown)
    rows = []
    for r in compared:
        key = (Cell(r.program, r.program), Cell(r.technique, r.technique), Cell(str(r.input_set), r.input_set),
               Cell(r.after, r.after))
        if r.side is not None:
            where = r.before if r.side == changes.ONLY_BEFORE else r.after
            rows.append(key + (Cell(f"only in {where}"),) + (Cell(""),) * (len(header) - 5))
            continue
        time = Cell("baseline" if r.technique == baseline and plain else "")
        if r.ratio is not None:
            comparison = Paired(r.ratio, r.low, r.high, r.p, r.rounds, r.verdict, r.sees)
            time = Cell(fmt_comparison(comparison) + (f" {LAYOUT_FLAG}" if r.layout else ""), r.ratio, r.verdict,
                        hover(r) if r.verdict is not None and r.p is not None else None)
        extra = (Cell("" if r.plain is None else f"{r.plain:.2f}", r.plain),) if plain else ()
        rows.append(key + (time,) + extra + tuple(
            _count_change(r.counts[m.name]) if m.name in r.counts else Cell("") for m in shown))
    return header, tuple(rows)


def change_tables(found, baseline):
    """Did a change help: the tables of the analysis's changes.Tables, each run's "against REF" first,
    then the "across files" table of each later file against the first."""
    tables = []
    for t in (t for t in found if t.kind == changes.AGAINST_REF):
        header, rows = _change_rows(t.rows, baseline, ref_text, False)
        tables.append(Table(f"against-ref-{t.run}" if t.run > 1 else "against-ref", f"Against {t.ref}",
                            header, rows,
                            f"Each configuration against its build of {t.ref} (PRESET@{t.ref}), measured in the same "
                            "rounds: the median of the per-round ratios (above 1: the working tree is slower), "
                            "its 95% interval and the verdict; the exact change of the counts per line (=: "
                            "none).", keys=len(KEY_COLUMNS) + 1))
    for t in (t for t in found if t.kind == changes.ACROSS_FILES):
        header, rows = _change_rows(t.rows, baseline, lambda r: across_text(r, baseline), True)
        counts = [f"{p} {before} against {after}" for p, before, after in t.counts]
        unequal = (f" The files' counts differ ({', '.join(counts)}): batches of other lengths warm up "
                   "differently, so for the time give both runs the same --count.") if counts else ""
        tables.append(Table(f"across-files-{t.run}", f"Across files: run {t.run} against run 1", header, rows,
                            f"time: the change of each row's per-round ratio to {baseline} between the "
                            "files (Hodges-Lehmann, its 95% interval, Mann-Whitney with Holm's correction), "
                            "which cancels the machine's drift between the runs. *: the plain ratio of the "
                            "times, which does not hold across runs. Counts: the exact change per line (=: "
                            "none)." + unequal, keys=len(KEY_COLUMNS) + 1))
    return tuple(tables)


LAYOUT_LEGEND = (f"`{LAYOUT_FLAG}` code placement: a time verdict of faster or slower with every count equal "
                 "(instructions, estimated cycles, allocations): the same code took another time, likely because "
                 "it lies elsewhere (code alignment, link order move the timing of small loops), not because of "
                 "the code; a twin, which runs copies of the same files, cannot see it")


def change_row_line(r):
    """A changed row of a change table (changes.Compared) in full: its time's ratio, interval and
    verdict, then each count's change."""
    where = f"{r.program} `{r.technique}` set {r.input_set}, `{r.after}` against `{r.before}`"
    if r.side is not None:
        return f"{where}: only in `{r.before if r.side == changes.ONLY_BEFORE else r.after}`"
    time = fmt_comparison(Paired(r.ratio, r.low, r.high, r.p, r.rounds, r.verdict, r.sees)) or "no time figure"
    counts = [f"{m.axis.replace(' per line', '')} {_count_change(r.counts[m.name]).text}" for m in metrics.COUNTS
              if m.name in r.counts]
    text = f"{where}: time {time}" + (f"; {', '.join(counts)}" if counts else "")
    return text + (f" `{LAYOUT_FLAG}` {findings_.LAYOUT_TEXT}" if r.layout else "")


def change_sections(found):
    """Per change table (changes.Table), the section that a report of a change opens with: the one-line
    verdict of the whole change, then only the rows that differ (changes.listed)."""
    sections = []
    for t in found:
        headline = findings_.change_headline(t)
        placed = changes.placed(t.rows)
        lines = [headline[0].upper() + headline[1:]] + [f"  - {change_row_line(r)}" for r in changes.listed(t.rows)
                                                        if r not in placed]
        if placed:  # folded: the same code in another place, one line with the count and the range
            lines.append(f"  - {findings_.placement_line(placed)}")
        sections.append(RunSection(findings_.change_title(t), tuple(lines)))
    return tuple(sections)


def regression_lines(breaches):
    """The "Regressions" section's lines of the broken --fail-on rules (fail_on.Breach)."""
    lines = []
    for breach in breaches:
        lines.append(f"- `{breach.rule.text}` broken by {len(breach.cells)} cell(s):")
        lines += [f"  - {c.program} {c.technique} set {c.input_set}, {c.label}: {figure}"
                  for c, figure in breach.cells]
    return tuple(lines)


def build(analysis):
    """The Document of an analysis.Analysis."""
    source = _source(analysis.table)
    tables = list(change_tables(analysis.changes, source.baseline))
    if "relative" in source.kinds:
        tables.append(_relative_table(source))
    if shows_ratio(source):
        tables.append(_ratio_table(source))
    noise = _noise_table(source) if "ratio" in source.kinds else None
    if noise is not None:
        tables.append(noise)
    tables += [_count_table(source, m) for m in count_metrics(source)]
    bars = ()
    if "instructions" in source.kinds:
        split_tables, bars = _callee_tables(source)
        tables += split_tables
    # A program's own sections (the fits of a length sweep) come here, after the counts.
    tables += _sweep_tables(source, analysis.sweeps)
    if "time" in source.kinds:
        tables.append(_time_table(source))
    return Document(
        title="strbench: what this run says, then the figures behind it",
        runs=tuple(_run_section(i, r, source.reference_note if i == _reference_run(source) else None)
                   for i, r in enumerate(source.runs, 1)),
        noise=_noise_lines(source),
        findings=analysis.findings,
        tables=tuple(tables),
        configurations=_configurations(source),
        headings=_headings(source),
        legend=_legend(source, analysis.sweeps,
                       any(r.layout for t in analysis.changes for r in t.rows)
                       or any(f.ratio_layout for row in source.rows for f in row.figures), analysis.changes),
        hints=_position_hints(source) + (_hints(source) if "time" in source.kinds else ()),
        regressions=regression_lines(analysis.breaches),
        changes=change_sections(analysis.changes),
        bars=bars,
        recommendations=tuple(analysis.recommendation_lines),
        line_programs=analysis.recommendations[0].programs if analysis.recommendations else (),
        techniques=technique_lines(analysis.techniques, source.baseline) + cost_lines(analysis.costs,
                                                                                       source.baseline),
    )


def technique_lines(lines, baseline):
    """Per configuration and input set, each technique file's row against the baseline and against
    the best suite row, a sub-item per row: "`mine` against `sprintf`: 0.25 (0.21-0.30) faster; ..."."""
    out, heading = [], None
    rows = list(dict.fromkeys(line.technique for line in lines))
    if rows:
        # A row reaches the rounds only once try_check passed it: it was checked, every one.
        out.append(f"{', '.join(f'`{r}`' for r in rows)}: line checked against {baseline}'s, byte for byte, on "
                   "test1's and test5's inputs before anything was timed")
    for line in lines:
        if (line.column, line.input_set) != heading:
            heading = (line.column, line.input_set)
            out.append(f"{line.column}, input set {line.input_set}:")
        parts = [f"`{line.technique}` against `{baseline}`: {_against(line.sprintf)}"]
        if line.best is not None:
            parts.append(f"against `{line.best}`, the fastest suite row: {_against(line.against_best)}")
        if line.instructions is not None:
            count = f"{line.instructions:.0f} instructions a line"
            if line.best_instructions is not None:
                count += f" (`{line.best}`: {line.best_instructions:.0f})"
            parts.append(count)
        out.append("  - " + "; ".join(parts))
    return tuple(out)


def cost_lines(costs, baseline):
    """Per configuration, each technique file's row's fitted time over try_sweep's message lengths."""
    out, heading = [], None
    for cost in costs:
        if cost.column != heading:
            heading = cost.column
            out.append(f"{cost.column}, over try_sweep's message lengths:")
        text = f"  - `{cost.technique}` {cost.fixed:.1f} ns + {cost.per_byte:.3f} ns a byte"
        if cost.baseline_fixed is not None:
            text += f" (`{baseline}`: {cost.baseline_fixed:.1f} ns + {cost.baseline_per_byte:.3f} ns a byte)"
        out.append(text)
    return tuple(out)


def _against(comparison):
    """"0.18 (0.17-0.19) of its time, 5.6x faster": a ratio and its verdict that cannot be misread."""
    if comparison is None or comparison.median is None:
        return "not paired"
    m = comparison.median
    text = f"{m:.2f}" + (f" ({comparison.low:.2f}-{comparison.high:.2f})" if comparison.low is not None else "")
    if comparison.verdict == paired.FASTER and m > 0:
        return f"{text} of its time, {1 / m:.1f}\u00d7 faster"
    if comparison.verdict == paired.SLOWER:
        return f"{text} times its time, slower"
    return f"{text}, {comparison.verdict}" if comparison.verdict else text
