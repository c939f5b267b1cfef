"""Chart: grouped bars, one group per technique, one bar per column, one panel per metric, program
and input set. Needs matplotlib (Debian: python3-matplotlib, for /usr/bin/python3)."""
from __future__ import annotations

import importlib.util
import os
import sys

from . import document, metrics, paired, unwritable
from .errors import ChartError

INSTALL_HINT = ("--chart needs matplotlib, which {python} cannot import: apt-get install python3-matplotlib, "
                "and run strbench with /usr/bin/python3 (the strbench launcher prefers it)")
SUFFIXES = (".png", ".svg")


def check_path(path):
    """Refuses a chart name that cannot be written, before the report or a long run."""
    if os.path.splitext(path)[1].lower() not in SUFFIXES:
        raise ChartError(f"{path}: the chart is written as .png or .svg")
    problem = unwritable(path)
    if problem:
        raise ChartError(f"{path}: {problem}")


def available():
    return importlib.util.find_spec("matplotlib") is not None


def install_hint():
    return INSTALL_HINT.format(python=sys.executable)


METRICS = tuple(m.name for m in metrics.METRICS)  # the panels, by metric name
MARKS = {paired.FASTER: ("\u25bc", "tab:green"), paired.SLOWER: ("\u25b2", "tab:red")}


def panels(table, names=METRICS):
    """[(metric, program, input_set, [rows])] in table order, metric by metric; a count metric only
    where some column has counts."""
    found = {}
    for row in table.rows:
        found.setdefault((row.program, row.input_set), []).append(row)
    counted = any(c.counts_note() is None for c in table.columns)
    return [(metric, program, input_set, rows) for metric in names if metric == "time" or counted
            for (program, input_set), rows in found.items()]


def _bar(table, metric, cell):
    """(height, whisker below, whisker above, hatch) of a bar, or None."""
    if metrics.BY_NAME[metric].kind != metrics.TIME:
        value = (cell.counts or {}).get(metrics.BY_NAME[metric].field)
        return None if value is None else (value, 0.0, 0.0, "")
    if cell.headline is None:
        return None
    # The whisker reaches from the headline to the median (the min headline) or to the min.
    other = cell.summary.median if table.stat == "min" else cell.summary.min
    return (cell.headline, max(0.0, cell.headline - other), max(0.0, other - cell.headline),
            "//" if cell.summary.unstable else "")


def verdict_mark(table, metric, index, cell):
    """The paired verdict that a time bar of column index carries against the reference column:
    faster, slower, same, or None (not paired, another metric, the reference itself)."""
    if metric != "time" or index == table.reference or cell.ratio_comparison is None:
        return None
    return cell.ratio_comparison.verdict


def write(table, path, names=METRICS):
    check_path(path)
    try:
        import matplotlib
    except ImportError:
        raise ChartError(install_hint()) from None
    matplotlib.use("Agg")
    from matplotlib import patches, pyplot

    groups = panels(table, names)
    wide = [g for g in groups if len(g[3]) > 6]
    narrow = [g for g in groups if len(g[3]) <= 6]
    layout = [[g] for g in wide] + [narrow[i:i + 2] for i in range(0, len(narrow), 2)]
    n_columns = len(table.columns)
    figure = pyplot.figure(figsize=(max(10.0, 0.22 * n_columns * max((len(g[3]) for g in wide), default=6)),
                                    3.6 * len(layout) + 0.8), layout="constrained")
    grid = figure.add_gridspec(len(layout), 2)
    colours = pyplot.get_cmap("tab10")
    width = 0.8 / max(1, n_columns)
    for r, line in enumerate(layout):
        for c, (metric, program, input_set, rows) in enumerate(line):
            axes = figure.add_subplot(grid[r, :] if len(line) == 1 else grid[r, c])
            shown = [(i, column) for i, column in enumerate(table.columns)
                     if metric == "time" or not column.twin_of]
            for i, column in shown:
                xs, heights, lower, upper, hatches, marks = [], [], [], [], [], []
                for x, row in enumerate(rows):
                    cell = row.cells[i]
                    bar = _bar(table, metric, cell)
                    if bar is None:
                        continue
                    xs.append(x - 0.4 + width * (i + 0.5))
                    heights.append(bar[0])
                    lower.append(bar[1])
                    upper.append(bar[2])
                    hatches.append(bar[3])
                    marks.append(verdict_mark(table, metric, i, cell))
                if not xs:
                    continue
                bars = axes.bar(xs, heights, width, color=colours(i % 10),
                                yerr=[lower, upper] if metric == "time" else None, capsize=1.5,
                                error_kw={"elinewidth": 0.7})
                for bar, hatch, mark, top in zip(bars, hatches, marks, upper):
                    bar.set_hatch(hatch)
                    if mark in MARKS:
                        symbol, colour = MARKS[mark]
                        axes.annotate(symbol, (bar.get_x() + bar.get_width() / 2, bar.get_height() + top),
                                      ha="center", va="bottom", fontsize=6, color=colour)
            axes.set_xticks(range(len(rows)))
            axes.set_xticklabels([row.technique for row in rows], rotation=30, ha="right", fontsize=8)
            axes.set_ylabel(metrics.BY_NAME[metric].axis)
            axes.set_xlabel("technique")
            single = sum(1 for g in groups if g[0] == metric and g[1] == program) == 1
            title = program if single else f"{program}, input set {input_set}"
            axes.set_title(f"{title}: {metrics.BY_NAME[metric].axis}")
            axes.grid(axis="y", alpha=0.3)
            handles = [patches.Patch(color=colours(i % 10), label=column.label if metric == "time"
                                     or column.counts_note() is None else f"{column.label} (not counted)")
                       for i, column in shown]
            if metric == "time":
                handles.append(patches.Patch(facecolor="white", edgecolor="grey", hatch="//", label="unstable"))
            axes.legend(handles=handles, fontsize=7)
    stat = document.STAT_TEXT[table.stat]
    whisker = "median" if table.stat == "min" else "minimum"
    figure.suptitle(f"strbench: time, the {stat} of the repetitions (whisker: to the {whisker}; hatched: "
                    f"unstable;\n\u25bc faster, \u25b2 slower than {table.reference_label} by the paired verdict), "
                    "and the counts under callgrind")
    try:
        directory = os.path.dirname(path)
        if directory:
            os.makedirs(directory, exist_ok=True)
        figure.savefig(path, dpi=110)
    except OSError as e:
        raise ChartError(f"{path}: cannot write the chart: {e.strerror or e}") from None
    finally:
        pyplot.close(figure)
