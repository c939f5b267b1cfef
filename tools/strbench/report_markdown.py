"""Markdown report: the context of every run, one side-by-side table, a legend and plain hints."""
from __future__ import annotations

import decimal
import os

from . import stats

STAT_TEXT = {"min": "minimum", "median": "median"}
UNSTABLE_FLAG = "!"
RESOLUTION_FLAG = "~"
LONE_MIN_FLAG = "v"


def fmt_ns(value):
    """Never in exponent notation: whole ns from 100 up, three significant digits below."""
    if value >= 100:
        return f"{value:.0f}"
    return format(decimal.Decimal(f"{value:.3g}"), "f")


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
        lines.append(f"- **partial**: stopped by {r.get('interrupted_by') or 'a signal'} after "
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
            for (run, program), heading in sorted(seen.items())]


def _main_table(table):
    first = table.columns[0].label if table.columns else ""
    header = ["program", "technique", "set"]
    right = [False, False, True]
    for i, column in enumerate(table.columns):
        header += [f"{column.label} ns", f"{column.label} /{table.baseline}"]
        right += [True, True]
        if i > 0:
            header.append(f"{column.label} /{first}")
            right.append(True)
    rows = []
    for row in table.rows:
        line = [row.program, row.technique, str(row.input_set)]
        for i, cell in enumerate(row.cells):
            line += [cell_text(cell, table.stat), fmt_ratio(cell.relative)]
            if i > 0:
                line.append(fmt_ratio(cell.ratio))
        rows.append(line)
    return markdown_table(header, rows, right)


def _legend(table):
    stat = STAT_TEXT[table.stat]
    relative = f"- /{table.baseline}: against {table.baseline} in the same column and input set"
    if len(table.columns) > 1:
        first = table.columns[0].label
        relative += f"; /{first}: against the same row of {first}"
    if table.stat == "median":
        spread = ("-x%: the minimum lies x% below the median (the spread, " + stats.SPREAD_TEXT
                  + ", is the same gap taken from the minimum)")
    else:
        spread = f"+x%: the median lies x% above the minimum, the spread, {stats.SPREAD_TEXT}"
    return [
        f"- a cell: the {stat} over the repetitions of the time to build one line, in ns; {spread}",
        f"- `{UNSTABLE_FLAG}` unstable: spread {stats.UNSTABLE_SPREAD:.0%} or more",
        f"- `{LONE_MIN_FLAG}` lone minimum: {stats.LONE_MIN_GAP:.0%} or more below every other repetition "
        "(3 or more), a single fast reading",
        f"- `{RESOLUTION_FLAG}` near the resolution: at or below {stats.NEAR_RESOLUTION_NS:g} ns one "
        f"step of the programs' output ({stats.RESOLUTION_NS:g} ns) is "
        f"{stats.RESOLUTION_NS / stats.NEAR_RESOLUTION_NS:.0%} of the value or more",
        "- `---`: the program printed no value; empty: no such row in this configuration; "
        "(n/m): only n of m repetitions gave a value",
        relative,
        "- set: input set; test1 and test4 0 = short line, 1 = long line",
    ]


def _hints(table):
    measured = [(row, column, cell) for row, column, cell in table.cells() if cell.summary and cell.summary.n]
    hints = []
    unstable = [x for x in measured if x[2].summary.unstable]
    if unstable:
        hints.append(f"{len(unstable)} of {_cells(len(measured))} unstable: their figures can be off by "
                     "their spread; run again with a larger --budget on a quieter machine (more "
                     "--repetitions give more readings, but within the same budget shorter batches)")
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
    out += ["## Configurations", "", _configurations(table), ""]
    headings = _headings(table)
    if headings:
        out += ["Program headings:", ""] + headings + [""]
    out += ["## Time per line", "", _main_table(table), ""]
    out += _legend(table)
    hints = _hints(table)
    if hints:
        out += ["", "Hints:", ""] + [f"- {h}" for h in hints]
    return "\n".join(out) + "\n"


def _cells(n, one="is", many="are"):
    return f"{n} cell {one}" if n == 1 else f"{n} cells {many}"
