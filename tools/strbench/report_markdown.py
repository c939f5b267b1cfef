"""Markdown report: the context of every run, one side-by-side table, a legend and plain hints."""
from __future__ import annotations

import os
import textwrap

from . import document, metrics, paired, stats, sweep
from .metrics import fmt_ns

STAT_TEXT = {"min": "minimum", "median": "median"}
UNSTABLE_FLAG = "!"
RESOLUTION_FLAG = "~"
LONE_MIN_FLAG = "v"


def fmt_pct(value):
    return f"{value * 100:.1f}%" if value < 0.1 else f"{value * 100:.0f}%"


def fmt_ratio(value):
    return "" if value is None else f"{value:.2f}"


def runs_mark(summary):
    """"(n/m)" when only n of the cell's m runs gave a value (a failed run or "---"), else ""."""
    return f"({summary.n}/{summary.n + summary.missing})" if summary.missing else ""


def spread_text(summary, stat):
    """One-sided, from the headline towards the other figure: under the minimum "+x%" (the median
    is x% higher, x the spread), under the median "-x%" (the minimum is x% lower)."""
    if summary.spread is None:
        return ""
    if stat == "median":
        return f" -{fmt_pct((summary.median - summary.min) / summary.median)}" if summary.median else ""
    return f" +{fmt_pct(summary.spread)}"


def cell_text(cell, stat="min"):
    if cell.values is None:
        return ""
    s = cell.summary
    if s.n == 0:
        return "---"
    text = fmt_ns(cell.headline) + spread_text(s, stat)
    mark = runs_mark(s)
    if mark:
        text += " " + mark
    flags = (UNSTABLE_FLAG if s.unstable else "") + (RESOLUTION_FLAG if s.near_resolution else "") \
        + (LONE_MIN_FLAG if s.lone_min else "")
    return f"{text} {flags}" if flags else text


def _escape(text):
    return str(text).replace("|", "\\|")


def markdown_table(header, rows, right):
    """right: per column, whether it is right-aligned (numbers)."""
    cells = [[_escape(c) for c in header]] + [[_escape(c) for c in row] for row in rows]
    widths = [max(3, *(len(r[i]) for r in cells)) for i in range(len(header))]

    def line(row):
        return "| " + " | ".join(c.rjust(w) if r else c.ljust(w) for c, w, r in zip(row, widths, right)) \
            + " |"

    rule = "|" + "|".join(("-" * (w + 1) + ":") if r else ("-" * (w + 2)) for w, r in zip(widths, right)) \
        + "|"
    return "\n".join([line(cells[0]), rule] + [line(r) for r in cells[1:]])


def _count_text(count):
    return ", ".join(f"{program} {n}" for program, n in count.items())


def _run_section(index, run):
    r = run.results
    c = r["context"]
    pinned = f"pinned to CPU {c['cpu_pinned']}" if c.get("cpu_pinned") is not None else "not pinned"
    lines = [f"Run {index}: `{run.path}`", "",
             f"- date {c.get('date')}, host {c.get('host')}, {c.get('os')}",
             f"- CPU {c.get('cpu_model')}, {c.get('cpu_count')} cores "
             f"({c.get('cpus_usable')} usable, {pinned})",
             f"- count {_count_text(r['count'])}; {r['repetitions']} repetitions"]
    chosen = r.get("filter")
    if chosen:
        what = [f"programs {', '.join(chosen['programs'])}"] if chosen.get("programs") is not None else []
        what += [f"techniques matching `{chosen['techniques']}`"] if chosen.get("techniques") is not None else []
        lines.append(f"- filtered: {'; '.join(what)}")
    extra = []
    if r.get("budget_seconds") is not None:
        extra.append(f"budget {r['budget_seconds']:g} s")
    if r.get("fastest_batch_ms") is not None:
        extra.append(f"fastest batch {r['fastest_batch_ms']:.1f} ms")
    if r.get("measurement_seconds") is not None:
        extra.append(f"measured in {r['measurement_seconds']:.0f} s")
    if extra:
        lines.append("- " + ", ".join(extra))
    if r.get("partial"):
        by = f"an error ({r['error']})" if r.get("error") else r.get("interrupted_by") or "a signal"
        lines.append(f"- **partial**: stopped by {by} after "
                     f"{r.get('rounds_done', 0)} of {r['repetitions']} rounds; a cell counts the runs its "
                     "program had")
    for warning in c.get("warnings", []):
        lines.append(f"- **warning**: {warning}")
    for conf in r["configurations"]:
        for program, entry in conf.get("programs", {}).items():
            failures = entry.get("failures", [])
            if failures:
                lines.append(f"- **{conf['name']} {program}**: {len(failures)} failed run(s), first: "
                             f"{failures[0]['message'].splitlines()[0] if failures[0]['message'] else ''}")
    return lines


def _configurations(table):
    header = ["configuration", "compiler", "standard library", "build type", "flags", "linker flags",
              "runs on"]
    rows = []
    for column in table.columns:
        conf = column.configuration.get("config", {})
        compiler = " ".join(x for x in (conf.get("compiler_id"), conf.get("compiler_version")) if x)
        if conf.get("compiler"):
            compiler += f" ({os.path.basename(conf['compiler'])})"
        rows.append([column.label, compiler, conf.get("stdlib", ""), conf.get("build_type", ""),
                     conf.get("cxx_flags", ""), conf.get("linker_flags", ""),
                     column.configuration.get("runs_on", "")])
    return markdown_table(header, rows, [False] * len(header))


def _headings(table):
    """Each run's own headings (their counts differ); "run N" in front when there are several."""
    seen = {}
    for column in table.columns:
        for program, entry in column.configuration.get("programs", {}).items():
            if entry.get("heading") and (column.run, program) not in seen:
                seen[column.run, program] = entry["heading"].strip()
    several = len(table.runs) > 1
    return [f"- {f'run {run} ' if several else ''}{program}: `{heading}`"
            f"{sweep.heading_sets(table.runs[run - 1].results, program)}"
            for (run, program), heading in sorted(seen.items())]


WIDTH = 160  # a table wider than this is split into several with fewer columns
KEY_HEADER = ["program", "technique", "set"]
KEY_RIGHT = [False, False, True]


def split_tables(key_header, key_rows, columns, key_right):
    """Markdown tables of the key columns followed by data columns, as many data columns to a table
    as fit in WIDTH. columns: [(header, [cell text per row], right-aligned)]."""

    def width(header, texts):
        return max(3, len(header), *(len(t) for t in texts)) + 3

    base = 1 + sum(width(h, [r[i] for r in key_rows]) for i, h in enumerate(key_header))
    chunks, current, used = [], [], base
    for column in columns:
        w = width(column[0], column[1])
        if current and used + w > WIDTH:
            chunks.append(current)
            current, used = [], base
        current.append(column)
        used += w
    if current:
        chunks.append(current)
    tables = []
    for chunk in chunks:
        header = list(key_header) + [c[0] for c in chunk]
        rows = [list(key) + [c[1][i] for c in chunk] for i, key in enumerate(key_rows)]
        tables.append(markdown_table(header, rows, key_right + [c[2] for c in chunk]))
    return "\n\n".join(tables)


def _split(table, columns):
    """The rows of the table over the given columns; a row with no text in any of them is left out."""
    keep = [i for i in range(len(table.rows)) if any(c[1][i] for c in columns)]
    keys = [[table.rows[i].program, table.rows[i].technique, str(table.rows[i].input_set)] for i in keep]
    columns = [(header, [texts[i] for i in keep], right) for header, texts, right in columns]
    return split_tables(KEY_HEADER, keys, columns, KEY_RIGHT)


def fmt_comparison(comparison, ratio=None):
    """"0.87 (0.85-0.90) faster": the median of the per-round ratios, its 95 % interval and the
    verdict; the plain ratio where nothing was paired."""
    if comparison is None or comparison.median is None:
        return fmt_ratio(ratio)
    text = f"{comparison.median:.2f}"
    if comparison.low is not None:
        text += f" ({comparison.low:.2f}-{comparison.high:.2f})"
    return f"{text} {comparison.verdict}"


def _time_table(table):
    return _split(table, [(column.label, [cell_text(row.cells[i], table.stat) for row in table.rows], True)
                          for i, column in enumerate(table.columns)])


def _relative_table(table):
    return _split(table, [(f"{column.label} /{table.baseline}",
                           [fmt_comparison(row.cells[i].relative_comparison, row.cells[i].relative)
                            for row in table.rows], True)
                          for i, column in enumerate(table.columns) if not column.twin_of])


def _ratio_table(table):
    reference = table.reference_label
    return _split(table, [(f"{column.label} /{reference}",
                           [fmt_comparison(row.cells[i].ratio_comparison, row.cells[i].ratio)
                            for row in table.rows], True)
                          for i, column in enumerate(table.columns) if i != table.reference])


def short_reason(note):
    """A column's counts note as a cell: "n/a: wine" and the like."""
    if note == "off":
        return "off"
    if "wine" in note:
        return "n/a: wine"
    if "not installed" in note:
        return "n/a: no valgrind"
    return "n/a"


def count_text(cell, column, metric):
    """metric: a count metric (metrics.Metric)."""
    note = column.counts_note()
    if note is not None:
        return short_reason(note)
    if cell.counts is None or cell.counts.get(metric.field) is None:
        return "" if cell.values is None else "---"
    return metric.format(cell.counts[metric.field])


def _count_table(table, metric):
    return _split(table, [(column.label, [count_text(row.cells[i], column, metric) for row in table.rows], True)
                          for i, column in enumerate(table.columns) if not column.twin_of])


def has_counts(table):
    return any(c.counts_note() is None for c in table.columns)


def count_metrics(table):
    """The count metrics (metrics.Metric) whose tables the report shows: those chosen, where something
    was counted."""
    if not has_counts(table):
        return []
    return [metric for metric in metrics.COUNTS if metric.name in table.kinds]


def shows_ratio(table):
    return "ratio" in table.kinds and len(table.columns) > 1


def _noise_lines(table):
    return [f"- {line}" for line in document._noise_lines(document.from_table(table))]


def _legend(table):
    stat = STAT_TEXT[table.stat]
    against = []
    if "relative" in table.kinds:
        against.append(f"/{table.baseline}: against {table.baseline} in the same configuration and input set")
    if shows_ratio(table):
        reference = table.reference_label
        against.append(f"/{reference}: against the same row of {reference}")
    if table.stat == "median":
        spread = ("-x%: the minimum lies x% below the median (the spread, " + stats.SPREAD_TEXT
                  + ", is the same gap taken from the minimum)")
    else:
        spread = f"+x%: the median lies x% above the minimum, the spread, {stats.SPREAD_TEXT}"
    lines = []
    if "time" in table.kinds:
        lines += [
            f"- time: the {stat} over the repetitions of the time to build one line, in ns; {spread}. On a "
            "shared machine it moves by up to 2x from one run to the next: compare times only within one run",
            f"- `{UNSTABLE_FLAG}` unstable: spread {stats.UNSTABLE_SPREAD:.0%} or more",
            f"- `{LONE_MIN_FLAG}` lone minimum: {stats.LONE_MIN_GAP:.0%} or more below every other repetition "
            "(3 or more), a single fast reading",
            f"- `{RESOLUTION_FLAG}` near the resolution: at or below {stats.NEAR_RESOLUTION_NS:g} ns one "
            f"step of the programs' output ({stats.RESOLUTION_NS:g} ns) is "
            f"{stats.RESOLUTION_NS / stats.NEAR_RESOLUTION_NS:.0%} of the value or more",
        ]
    lines.append("- `---`: the program printed no value; empty: no such row in this configuration; "
                 "(n/m): only n of m repetitions gave a value")
    if against:
        lines += [
            "- " + "; ".join(against),
            "- a relative figure: the median of the per-round ratios of two values measured next to each "
            "other (in the same program run for techniques, in neighbouring runs for configurations), then "
            "its 95% interval and the verdict: \"faster\" or \"slower\" where an exact sign test over the "
            f"rounds gives p < {paired.ALPHA:g} once adjusted for the whole table (below) and the median is "
            "further from 1 than the measured noise, else \"same\". These hold on a noisy machine where the "
            "times do not. Across results files nothing is paired: the plain ratio of the times, without a "
            "verdict",
        ]
        lines += [f"- {line}" for line in document._verdicts_legend(document.from_table(table))]
    counted = count_metrics(table)
    lines += [f"- {metric.legend}" for metric in counted]
    if counted:
        lines.append("- per line, for the counts: the difference of a batch's cost between two runs with "
                     "different counts, divided by the difference of the counts, so the first calls' warm-up "
                     "drops out; `n/a: wine`: valgrind cannot run the wine configuration; `off`: not counted")
    sets = sweep.sets_legend([run.results for run in table.runs])
    lines.append("- set: input set; test1 and test4 0 = short line, 1 = long line" + (f"; {sets}" if sets else ""))
    return lines


def _hints(table):
    measured = [(row, column, cell) for row, column, cell in table.cells() if cell.summary and cell.summary.n]
    hints = []
    unstable = [x for x in measured if x[2].summary.unstable]
    if unstable:
        hints.append(f"{len(unstable)} of {_cells(len(measured))} unstable: their times can be off by "
                     "their spread; read the paired relative figures and their verdicts, and the counts, "
                     "which do not depend on it")
    lone = [x for x in measured if x[2].summary.lone_min]
    if lone and table.stat == "min":
        hints.append(f"{_cells(len(lone), 'has', 'have')} a lone minimum (`{LONE_MIN_FLAG}`): one fast reading "
                     "far below the others sets the figure; compare with --stat median")
    near = [x for x in measured if x[2].summary.near_resolution]
    if near:
        hints.append(f"{_cells(len(near))} at or below {stats.NEAR_RESOLUTION_NS:g} ns: differences "
                     f"smaller than {stats.RESOLUTION_NS:g} ns cannot show in the programs' output")
    single = [x for x in measured if x[2].summary.n < 2]
    if single:
        hints.append(f"{_cells(len(single), 'has', 'have')} fewer than 2 repetitions: no spread, so no sign of noise")
    return hints


def render(table):
    out = [f"# strbench: ns per line, {STAT_TEXT[table.stat]} of the repetitions", ""]
    for index, run in enumerate(table.runs, 1):
        out += _run_section(index, run) + [""]
    noise = _noise_lines(table)
    if noise:
        out += [_wrap(line) for line in noise] + [""]
    out += ["## Configurations", "", _configurations(table), ""]
    headings = _headings(table)
    if headings:
        out += ["Program headings:", ""] + headings + [""]
    if "time" in table.kinds:
        out += ["## Time per line", "", _time_table(table), ""]
    if "relative" in table.kinds:
        out += [f"## Time against {table.baseline}", "", _relative_table(table), ""]
    if shows_ratio(table):
        out += [f"## Time against {table.reference_label}", "", _ratio_table(table), ""]
    for metric in count_metrics(table):
        out += [f"## {metric.title}", "", _count_table(table, metric), ""]
    out += _sweep_sections(table)
    out += [_wrap(line) for line in _legend(table)]
    hints = list(document._position_hints(document.from_table(table)))
    hints += _hints(table) if "time" in table.kinds else []
    if hints:
        out += ["", "Hints:", ""] + [_wrap(f"- {h}") for h in hints]
    return "\n".join(out) + "\n"


def _sweep_sections(table):
    """The length sweeps' tables of the report's document, as markdown."""
    out = []
    for t in document._sweep_tables(document.from_table(table)):
        out += [f"## {t.title}", "", _wrap(t.note + "."), "",
                markdown_table([c.label for c in t.columns], [[cell.text for cell in row] for row in t.rows],
                               [c.numeric for c in t.columns]), ""]
    return out


def _wrap(item):
    """A list item folded to WIDTH columns, its continuation lines indented."""
    return textwrap.fill(item, WIDTH, subsequent_indent="  ", break_long_words=False, break_on_hyphens=False)


def _cells(n, one="is", many="are"):
    return f"{n} cell {one}" if n == 1 else f"{n} cells {many}"
