"""Chart: grouped bars, one group per technique, one bar per column, one panel per program and input
set. Needs matplotlib (Debian: python3-matplotlib, for /usr/bin/python3)."""
from __future__ import annotations

import importlib.util
import os
import sys

from . import report_markdown, unwritable

INSTALL_HINT = ("--chart needs matplotlib, which {python} cannot import: apt-get install python3-matplotlib, "
                "and run strbench with /usr/bin/python3 (the strbench launcher prefers it)")
SUFFIXES = (".png", ".svg")


class ChartError(RuntimeError):
    pass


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


def panels(table):
    """[(program, input_set, [rows])] in table order."""
    found = {}
    for row in table.rows:
        found.setdefault((row.program, row.input_set), []).append(row)
    return [(program, input_set, rows) for (program, input_set), rows in found.items()]


def write(table, path):
    check_path(path)
    try:
        import matplotlib
    except ImportError:
        raise ChartError(install_hint()) from None
    matplotlib.use("Agg")
    from matplotlib import patches, pyplot

    groups = panels(table)
    wide = [g for g in groups if len(g[2]) > 6]
    narrow = [g for g in groups if len(g[2]) <= 6]
    layout = [[g] for g in wide] + [narrow[i:i + 2] for i in range(0, len(narrow), 2)]
    n_columns = len(table.columns)
    figure = pyplot.figure(figsize=(max(10.0, 0.22 * n_columns * max((len(g[2]) for g in wide), default=6)),
                                    3.6 * len(layout) + 0.8), layout="constrained")
    grid = figure.add_gridspec(len(layout), 2)
    colours = pyplot.get_cmap("tab10")
    width = 0.8 / max(1, n_columns)
    for r, line in enumerate(layout):
        for c, (program, input_set, rows) in enumerate(line):
            axes = figure.add_subplot(grid[r, :] if len(line) == 1 else grid[r, c])
            for i, column in enumerate(table.columns):
                xs, heights, upper, hatches = [], [], [], []
                for x, row in enumerate(rows):
                    cell = row.cells[i]
                    if cell.headline is None:
                        continue
                    xs.append(x - 0.4 + width * (i + 0.5))
                    heights.append(cell.headline)
                    # The whisker reaches from the headline to the median (the min headline) or to the min.
                    other = cell.summary.median if table.stat == "min" else cell.summary.min
                    upper.append(other - cell.headline)
                    hatches.append("//" if cell.summary.unstable else "")
                if not xs:
                    continue
                lower = [max(0.0, -u) for u in upper]
                upper = [max(0.0, u) for u in upper]
                bars = axes.bar(xs, heights, width, color=colours(i % 10),
                                yerr=[lower, upper], capsize=1.5, error_kw={"elinewidth": 0.7})
                for bar, hatch in zip(bars, hatches):
                    bar.set_hatch(hatch)
            axes.set_xticks(range(len(rows)))
            axes.set_xticklabels([row.technique for row in rows], rotation=30, ha="right", fontsize=8)
            axes.set_ylabel("ns per line")
            axes.set_xlabel("technique")
            single = sum(1 for g in groups if g[0] == program) == 1
            axes.set_title(program if single else f"{program}, input set {input_set}")
            axes.grid(axis="y", alpha=0.3)
            handles = [patches.Patch(color=colours(i % 10), label=column.label)
                       for i, column in enumerate(table.columns)]
            handles.append(patches.Patch(facecolor="white", edgecolor="grey", hatch="//", label="unstable"))
            axes.legend(handles=handles, fontsize=7)
    stat = report_markdown.STAT_TEXT[table.stat]
    whisker = "median" if table.stat == "min" else "minimum"
    figure.suptitle(f"strbench: {stat} of the repetitions in ns per line (whisker: to the {whisker}; "
                    "hatched: unstable)")
    try:
        directory = os.path.dirname(path)
        if directory:
            os.makedirs(directory, exist_ok=True)
        figure.savefig(path, dpi=110)
    except OSError as e:
        raise ChartError(f"{path}: cannot write the chart: {e.strerror or e}") from None
    finally:
        pyplot.close(figure)
