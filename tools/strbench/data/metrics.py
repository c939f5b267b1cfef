"""The metrics, each listed once: its name (the same for --columns, --chart-metrics and the rest),
its kind, the field that holds it, and how every output format titles, labels and prints it. Adding
a metric: its entry here and the code that measures it."""
from __future__ import annotations

import dataclasses
import decimal

from strbench.errors import UsageError

TIME = "time"  # measured in the rounds: ns per line of each repetition
COUNT = "count"  # counted under callgrind: one figure per line
# Estimated cycles from callgrind's simulated caches: an L1 hit costs 1, a last-level hit 5, a miss to RAM 35.
CYCLES_TEXT = "L1 hits + 5 x LL hits + 35 x RAM accesses"


def fmt_ns(value):
    """Never in exponent notation: whole numbers from 100 up, three significant digits below."""
    if value >= 100:
        return f"{value:.0f}"
    return format(decimal.Decimal(f"{value:.3g}"), "f")


def rounded(value, digits):
    """A figure as a record keeps it: rounded to digits, None kept."""
    return None if value is None else round(value, digits)


def fmt_whole(value):
    """A figure that is mostly whole: 1, 0.5, 2.25."""
    return f"{value:.0f}" if value == int(value) else f"{value:.2f}".rstrip("0")


@dataclasses.dataclass(frozen=True)
class Metric:
    name: str  # on the command line and in the chart
    kind: str  # TIME or COUNT
    field: str  # the measurement's field in results files; a count's key in a table cell
    report_field: str  # its field in the CSV and JSON reports
    title: str  # the markdown table's heading
    axis: str  # the chart's axis label and panel title
    legend: str  # the markdown legend's line; empty where the report writes its own
    format: object  # value -> the markdown cell's text
    digits: int = 2  # rounding in results files
    aliases: tuple = ()  # older spellings, still accepted


METRICS = (
    Metric("time", TIME, "values_ns", "headline_ns", "Time per line", "ns per line", "", fmt_ns, 3),
    Metric("instructions", COUNT, "instructions", "instructions_per_line", "Instructions per line",
           "instructions per line",
           "instructions: instructions executed per line under valgrind's callgrind; exact and repeatable, the "
           "figure to "
           "trust first on a noisy machine", fmt_ns),
    Metric("cycles", COUNT, "estimated_cycles", "estimated_cycles_per_line", "Estimated cycles per line",
           "estimated cycles per line",
           f"estimated cycles: {CYCLES_TEXT} of callgrind's simulated caches, per line; repeatable too, "
           "a model of the time, not a measurement of it", fmt_ns, aliases=("estimated_cycles",)),
    Metric("allocations", COUNT, "allocations", "allocations_per_line", "Heap allocations per line",
           "allocations per line",
           "allocations: heap allocations per line inside the timed batch, each counted once (an operator new "
           "that calls malloc is one)", fmt_whole, 3),
)
BY_NAME = {m.name: m for m in METRICS}
COUNTS = tuple(m for m in METRICS if m.kind == COUNT)
COUNT_FIELDS = tuple(m.field for m in COUNTS)
# What --chart-metrics and --columns take for a metric: its name or an older spelling.
SPELLINGS = {spelling: m for m in METRICS for spelling in (m.name, *m.aliases)}


def named(name, option="--chart-metrics"):
    """The metric of a name or an alias; UsageError listing the names."""
    try:
        return SPELLINGS[name.strip()]
    except KeyError:
        raise UsageError(f"{option}: unknown metric {name!r} (metrics: {', '.join(BY_NAME)})") from None
