"""Chart of what holds: one panel per program, each technique's paired ratio against the baseline with
its 95 % interval on a log axis, the techniques sorted, one marker per configuration, one legend for
the figure. Count panels (instructions, cycles, allocations per line) on request. Needs matplotlib
(Debian: python3-matplotlib, for /usr/bin/python3)."""
from __future__ import annotations

import dataclasses
import io
import math
import statistics

from strbench import log
from strbench.data import metrics
from strbench.errors import ChartError
from strbench.report import chart_sweep, plot
from strbench.stats import paired

METRICS = tuple(m.name for m in metrics.METRICS)  # the panels one can ask for, by metric name
DEFAULT = ("time",)  # the paired ratio against the baseline; the counts on request
MARKERS = ("o", "s", "^", "D", "v", "P", "X", "<", ">", "*")
DPI = 100
WIDTH = 10.0  # inches
ROW = 0.13  # inches per row of a panel
PANEL = 0.85  # inches of a panel's title and axis
LEGEND = 0.5  # inches of the figure's one legend
FRAME = 0.5 + LEGEND  # inches of the figure's title and legend


@dataclasses.dataclass(frozen=True)
class Point:
    row: int  # index into the panel's rows
    column: str  # the configuration's label
    value: float
    low: float | None = None  # the 95 % interval, where paired
    high: float | None = None
    verdict: str | None = None  # against the baseline: faster, slower, same


@dataclasses.dataclass(frozen=True)
class Panel:
    metric: str
    program: str
    rows: tuple  # (technique, input set), top to bottom
    points: tuple  # Point
    sets: int  # the program's input sets

    def label(self, row):
        technique, input_set = self.rows[row]
        return f"{technique} [{input_set}]" if self.sets > 1 else technique


def _value(metric, cell):
    """(value, low, high, verdict) of a cell for a metric, or None where there is none."""
    if metric == "time":
        c = cell.relative_comparison
        if c is not None and c.median is not None:
            return c.median, c.low, c.high, c.verdict
        return None if cell.relative is None else (cell.relative, None, None, None)
    value = (cell.counts or {}).get(metrics.BY_NAME[metric].field)
    return None if value is None else (value, None, None, None)


def panels(analysis, names=DEFAULT):
    """The Panels of an analysis.Analysis in metric order, one per program that has a value; the twin is
    the noise and has no marker; for time the baseline technique, 1 by definition, has no row."""
    table = analysis.table
    by_program = {}
    for row in table.rows:
        by_program.setdefault(row.program, []).append(row)
    columns = [(i, c) for i, c in enumerate(table.columns) if not c.twin_of]
    found = []
    for metric in names:
        counted = metric == "time" or any(c.counts_note is None for _, c in columns)
        if not counted:
            continue
        for program, rows in by_program.items():
            values = {}  # (technique, set) -> [(column, value...)]
            for row in rows:
                if metric == "time" and row.technique == table.baseline:
                    continue
                for i, column in columns:
                    if metric != "time" and column.counts_note is not None:
                        continue
                    v = _value(metric, row.cells[i])
                    if v is not None:
                        values.setdefault((row.technique, row.input_set), []).append((column.label, *v))
            if not values:
                continue
            techniques, sets = {}, {}
            for (technique, input_set), entries in values.items():
                techniques.setdefault(technique, []).extend(e[1] for e in entries)
                sets.setdefault(technique, set()).add(input_set)
            order = sorted(techniques, key=lambda t: statistics.median(techniques[t]))
            keys = [(t, s) for t in order for s in sorted(sets[t])]
            points = tuple(Point(r, label, value, low, high, verdict)
                           for r, key in enumerate(keys) for label, value, low, high, verdict in values[key])
            found.append(Panel(metric, program, tuple(keys), points, len({row.input_set for row in rows})))
    return found


def size(found):
    """(width, height) of the figure in inches."""
    return WIDTH, FRAME + sum(PANEL + ROW * max(len(p.rows), 3) for p in found)


def _axis(panel):
    """"log" where every value is above 0, else "linear" from 0 (an allocation count of 0 is drawn
    at 0; a row a configuration lacks has no marker)."""
    return "log" if all(p.value > 0 and (p.low is None or p.low > 0) for p in panel.points) else "linear"


def _ticks(low, high):
    """1, 2 and 5 times the powers of ten between low and high."""
    ticks = []
    exponent = math.floor(math.log10(low))
    while 10.0 ** exponent <= high:
        ticks += [m * 10.0 ** exponent for m in (1, 2, 5) if low <= m * 10.0 ** exponent <= high]
        exponent += 1
    return [float(f"{t:.3g}") for t in ticks]


def _draw_panel(axes, panel, styles, baseline):
    from matplotlib import ticker

    metric = metrics.BY_NAME[panel.metric]
    for point in panel.points:
        marker, colour = styles[point.column]
        y = len(panel.rows) - 1 - point.row
        filled = point.verdict in (paired.FASTER, paired.SLOWER) if panel.metric == "time" else True
        if point.low is not None:
            axes.plot([point.low, point.high], [y, y], color=colour, linewidth=0.9, alpha=0.7)
        axes.plot([point.value], [y], marker=marker, linestyle="none", markersize=5, color=colour,
                  markerfacecolor=colour if filled else "white", markeredgewidth=1.0)
    axes.set_yticks(range(len(panel.rows)))
    axes.set_yticklabels([panel.label(r) for r in reversed(range(len(panel.rows)))], fontsize=7)
    axes.set_ylim(-0.7, len(panel.rows) - 0.3)
    scale = _axis(panel)
    axes.set_xscale(scale)
    if scale == "log":
        low = min(p.low if p.low is not None else p.value for p in panel.points)
        high = max(p.high if p.high is not None else p.value for p in panel.points)
        if panel.metric == "time":
            low, high = min(low, 1.0), max(high, 1.0)
        axes.set_xlim(low / 1.15, high * 1.15)
        axes.set_xticks([t for t in _ticks(low / 1.15, high * 1.15)])
        axes.xaxis.set_major_formatter(ticker.FuncFormatter(lambda x, _: f"{x:g}"))
        axes.xaxis.set_minor_formatter(ticker.NullFormatter())
    else:
        high = max(p.value for p in panel.points) or 1.0
        axes.set_xlim(-0.04 * high, high * 1.05)  # a 0 stands clear of the axis
        axes.axvline(0.0, color="grey", linewidth=0.6)
    if panel.metric == "time":
        axes.axvline(1.0, color="grey", linewidth=0.8, linestyle="--")
        axes.set_xlabel(f"time against {baseline}, paired per round (below 1: faster)", fontsize=8)
        axes.set_title(f"{panel.program}: time against {baseline}", fontsize=9)
    else:
        axes.set_xlabel(metric.axis, fontsize=8)
        axes.set_title(f"{panel.program}: {metric.axis}", fontsize=9)
    axes.tick_params(axis="x", labelsize=7)
    axes.grid(axis="x", which="both", alpha=0.3)


def _figure(analysis, names):
    pyplot = plot.pyplot()
    from matplotlib import lines

    table = analysis.table
    found = panels(analysis, names)
    if not found:
        raise ChartError("nothing to chart: no paired figure or count in these results")
    # Each entry of the layout: its height in inches and what draws it on its axes. test5's sweep
    # panels (chart_sweep) join as entries of their own.
    layout = [(PANEL + ROW * max(len(p.rows), 3), lambda axes, p=p: _draw_panel(axes, p, styles, table.baseline))
              for p in found]
    colours = pyplot.get_cmap("tab10")
    labels = [c.label for c in table.columns if not c.twin_of]
    styles = {label: (MARKERS[i % len(MARKERS)], colours(i % 10)) for i, label in enumerate(labels)}
    width, height = size(found)
    figure = pyplot.figure(figsize=(width, height), layout="constrained")
    grid = figure.add_gridspec(len(layout) + 1, 1, height_ratios=[LEGEND] + [h for h, _ in layout])
    for index, (_, draw) in enumerate(layout, 1):
        draw(figure.add_subplot(grid[index, 0]))
    handles = [lines.Line2D([], [], marker=styles[label][0], color=styles[label][1], linestyle="none", label=label)
               for label in labels]
    if "time" in names:
        handles.append(lines.Line2D([], [], marker="o", color="grey", markerfacecolor="white", linestyle="none",
                                    label="hollow: same as the baseline, within the noise"))
        handles.append(lines.Line2D([], [], color="grey", label="line: 95% interval"))
    legend = figure.add_subplot(grid[0, 0])
    legend.axis("off")
    legend.legend(handles=handles, loc="center", ncol=min(4, len(handles)), fontsize=8, frameon=False)
    figure.suptitle(f"strbench: each technique against {table.baseline} in the same program run, the median of "
                    "the per-round ratios and its 95% interval", fontsize=10)
    return figure, pyplot


def svg_text(analysis, names=DEFAULT):
    """The chart as SVG text, for a page that carries it inline."""
    figure, pyplot = _figure(analysis, names)
    try:
        out = io.StringIO()
        figure.savefig(out, format="svg", dpi=DPI)
        return out.getvalue()
    finally:
        pyplot.close(figure)


def write(analysis, path, names=DEFAULT):
    """The chart at path, and beside it the chart of each swept program (chart_sweep)."""
    plot.check_path(path)
    figure, pyplot = _figure(analysis, names)
    try:
        plot.save(figure, path, DPI)
    finally:
        pyplot.close(figure)
    for written in chart_sweep.write_sweeps(analysis.sweeps, path):
        log(f"sweep chart written to {written}")
