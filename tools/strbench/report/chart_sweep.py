"""Chart of a length sweep: cost per line against length, log-log, one line per technique and one panel
per configuration; the measured points joined by a solid line, the fitted line dashed. Needs matplotlib
(Debian: python3-matplotlib, for /usr/bin/python3)."""
from __future__ import annotations

import io
import os

from strbench.data import metrics
from strbench.errors import ChartError
from strbench.report import plot
from strbench.stats import fit

# Axis labels by metric name and by the count's field, which fit.py uses.
AXIS_LABELS = {**{m.field: m.axis for m in metrics.METRICS}, **{m.name: m.axis for m in metrics.METRICS}}
# Points of the fitted line drawn between the shortest and the longest length.
LINE_POINTS = 64


def series(fits, metric=fit.TIME):
    """[(configuration, technique, [(length, cost)], (fixed, per_byte) or None)] from TechniqueFits:
    for time the cell's median of the rounds at each length, for a count its value."""
    found = []
    for f in fits:
        points = []
        for i, length in enumerate(f.lengths):
            value = f.medians[i] if metric == fit.TIME else (f.counts[i] or {}).get(metric)
            if value is not None:
                points.append((float(length), float(value)))
        line = f.line(metric)
        found.append((f.configuration, f.technique, points, None if line is None else (line.fixed, line.per_byte)))
    return found


def write(path, lines, metric=fit.TIME, title=None):
    """lines: [(configuration, technique, [(length, cost)], (fixed, per_byte) or None)], as series()
    gives them; a panel per configuration in the order they come, a colour per technique shared by
    the panels. Points and fitted values at or below 0 cannot be shown on log axes and are left out."""
    plot.check_path(path)
    figure, pyplot = _figure(lines, metric, title, path)
    try:
        plot.save(figure, path, 110)
    finally:
        pyplot.close(figure)


def _figure(lines, metric, title, name):
    """The figure of write's lines and pyplot; ChartError naming name where there is nothing to chart."""
    pyplot = plot.pyplot()
    configurations = list(dict.fromkeys(c for c, *_ in lines))
    techniques = list(dict.fromkeys(t for _, t, *_ in lines))
    if not configurations:
        raise ChartError(f"{name}: nothing to chart")
    n = len(configurations)
    across = min(n, 2)
    down = (n + across - 1) // across
    figure, grid = pyplot.subplots(down, across, figsize=(6.4 * across, 4.4 * down + 0.6), squeeze=False,
                                   layout="constrained")
    colours = pyplot.get_cmap("tab10" if len(techniques) <= 10 else "tab20")
    for index, configuration in enumerate(configurations):
        axes = grid[index // across][index % across]
        drawn = False
        for _, technique, points, fitted in (entry for entry in lines if entry[0] == configuration):
            colour = colours(techniques.index(technique) % colours.N)
            shown = [(x, y) for x, y in points if x > 0 and y > 0]
            if shown:
                axes.plot([x for x, _ in shown], [y for _, y in shown], "o-", color=colour, markersize=3.5,
                          linewidth=1.2, label=technique)
                drawn = True
            if fitted is not None and points:
                low, high = min(x for x, _ in points), max(x for x, _ in points)
                if low > 0 and high > low:
                    xs = [low * (high / low) ** (i / (LINE_POINTS - 1)) for i in range(LINE_POINTS)]
                    curve = [(x, fitted[0] + fitted[1] * x) for x in xs]
                    curve = [(x, y) for x, y in curve if y > 0]
                    if curve:
                        axes.plot([x for x, _ in curve], [y for _, y in curve], "--", color=colour,
                                  linewidth=0.8, label=None if shown else technique)
                        drawn = True
        axes.set_title(configuration)
        if not drawn:
            axes.text(0.5, 0.5, "no value above 0", ha="center", va="center", transform=axes.transAxes)
            axes.set_xticks([])
            axes.set_yticks([])
            continue
        axes.set_xscale("log")
        axes.set_yscale("log")
        axes.set_xlabel("message length (bytes)")
        axes.set_ylabel(AXIS_LABELS.get(metric, metric))
        axes.grid(which="both", alpha=0.3)
        axes.legend(fontsize=7)
    for index in range(n, down * across):
        grid[index // across][index % across].set_visible(False)
    figure.suptitle(title or f"strbench: {AXIS_LABELS.get(metric, metric)} against the message length "
                    "(points: measured; dashed: fixed + per byte \u00d7 length)")
    return figure, pyplot


def path_for(path, program):
    """The sweep chart of a program beside the report's chart: chart.svg gives chart-test5.svg."""
    stem, suffix = os.path.splitext(path)
    return f"{stem}-{program}{suffix}"


def _title(sweep):
    return (f"strbench {sweep.program}: ns per line against the message length\n(points: the median of the "
            "rounds; dashed: fixed + per byte \u00d7 length, fitted round by round)")


def write_sweeps(sweeps, path):
    """The time chart of each swept program (sweep.Sweep of the analysis) beside the chart at path; the
    paths written, in the order of the programs."""
    written = []
    for s in sweeps:
        target = path_for(path, s.program)
        write(target, series(s.fits), title=_title(s))
        written.append(target)
    return written


def svg_texts(sweeps):
    """[(program, SVG text)] of the time chart of each swept program, for a page that carries them."""
    found = []
    for s in sweeps:
        figure, pyplot = _figure(series(s.fits), fit.TIME, _title(s), s.program)
        try:
            out = io.StringIO()
            figure.savefig(out, format="svg", dpi=110)
            found.append((s.program, out.getvalue()))
        finally:
            pyplot.close(figure)
    return found
