"""Google Benchmark's JSON (schema version 1), which continuous-benchmarking services and Google
Benchmark's compare.py read, from plain records: one per cell of an analysis (records), which Bencher's
format (bencher.py) reads too. Every figure comes from the analysis: the aggregates are the cell's
summary (stats/summary.py), the ratio its paired comparison; nothing is computed here.

A benchmark is named program/technique/input set/column label, the same in every report, and written as
Google Benchmark writes a benchmark run with repetitions: one iteration row per repetition (its
repetition_index, iterations the lines of its batch), then the aggregates over the repetitions, named
<name>_mean, _median, _stddev, _cv and _min, whose iterations is the number of repetitions they
aggregate. compare.py's U test takes the iteration rows, dashboards a series such as <name>_min. With
--values, the iteration rows alone. A record without per-round values (values_ns empty) has its
headline aggregate alone. The twin is no benchmark and is left out. Times are nanoseconds per line;
the programs measure wall-clock time only, so cpu_time repeats real_time. NaN and infinities are never
written: a missing figure is left out, and a cell without a time has no row. The context is that of the
machine that measured (the first results file), not of the one that writes the report; what it did not
record (the governors, the builds' flags, or flags that differ in NDEBUG) is left out."""
from __future__ import annotations

import collections
import dataclasses
import json
import math

from strbench import log
from strbench.stats.summary import Summary

COUNTERS = ("instructions", "estimated_cycles", "allocations")
HELP = "gbench (Google Benchmark's JSON)"
VALUES = True  # --values: the iteration rows alone
SCHEMA_VERSION = 1
# The aggregates in Google Benchmark's order (its default statistics, then min as a user statistic):
# (name, unit, whether the counters go with it, the cell's summary.Summary field that holds it).
AGGREGATES = (("mean", "time", True, "mean"), ("median", "time", True, "median"), ("stddev", "time", False, "stdev"),
              ("cv", "percentage", False, "cv"), ("min", "time", True, "min"))


@dataclasses.dataclass(frozen=True)
class Record:
    program: str
    technique: str
    input_set: int
    configuration: str  # the column label
    count: int  # lines per run
    values_ns: list  # ns per line, one per repetition (None for a failed one)
    headline_ns: float | None
    stat: str  # the headline statistic: min or median
    summary: Summary | None = None  # the analysis's statistics of values_ns (stats.summary)
    # The paired ratio against the baseline technique in the same column, with its 95 % interval.
    relative: float | None = None
    relative_low: float | None = None
    relative_high: float | None = None
    instructions: float | None = None  # per line
    estimated_cycles: float | None = None
    allocations: float | None = None
    twin: bool = False  # a column of the twin, which repeats another to measure the noise

    @property
    def name(self):
        return f"{self.program}/{self.technique}/{self.input_set}/{self.configuration}"


def finite(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)


def context(date, host_name, executable, num_cpus, mhz, caches_list=(), load_avg=(), build_type=None,
            scaling=None):
    """build_type: the library_build_type ("release" or "debug"), scaling: whether the clock scales; the
    field is left out where either is None (not known)."""
    ctx = {"date": str(date), "host_name": str(host_name), "executable": str(executable),
           "num_cpus": int(num_cpus or 0), "mhz_per_cpu": int(round(mhz)) if finite(mhz) else 0}
    if scaling is not None:
        ctx["cpu_scaling_enabled"] = bool(scaling)
    ctx.update(caches=[dict(c) for c in caches_list],
               load_avg=[round(float(v), 2) for v in load_avg or () if finite(v)])  # as the system gives them
    if build_type is not None:
        ctx["library_build_type"] = build_type
    ctx["json_schema_version"] = SCHEMA_VERSION
    return ctx


def counters(record):
    return {name: getattr(record, name) for name in COUNTERS if finite(getattr(record, name))}


def _aggregates(record):
    """(name, unit, counters, value) of each aggregate the cell's summary has; the headline alone without
    values."""
    s = record.summary
    if s is None or not s.n:
        return [(record.stat, "time", True, float(record.headline_ns))] if finite(record.headline_ns) else []
    return [(name, unit, with_counters, float(getattr(s, field))) for name, unit, with_counters, field in AGGREGATES
            if finite(getattr(s, field))]


def document(ctx, records, values=False):
    """The JSON document as a dict: ctx from context(), records in report order; values: the iteration rows
    alone. A family is a program's technique, its instances its input sets and columns."""
    benchmarks, families, instances = [], {}, collections.Counter()
    for record in records:
        if record.twin:
            continue
        family = families.setdefault((record.program, record.technique), len(families))
        instance, instances[family] = instances[family], instances[family] + 1
        common = {"family_index": family, "per_family_instance_index": instance, "run_name": record.name,
                  "repetitions": len(record.values_ns) or 1, "threads": 1}
        for index, value in enumerate(record.values_ns):
            if finite(value):
                benchmarks.append({"name": record.name, **common, "run_type": "iteration", "repetition_index": index,
                                   "iterations": int(record.count), "real_time": float(value),
                                   "cpu_time": float(value), "time_unit": "ns", **counters(record)})
        if values:
            continue
        for name, unit, with_counters, value in _aggregates(record):
            benchmarks.append({"name": f"{record.name}_{name}", **common, "run_type": "aggregate",
                               "aggregate_name": name, "aggregate_unit": unit,
                               "iterations": (record.summary.n if record.summary else 0) or 1,
                               "real_time": value, "cpu_time": value, "time_unit": "ns",
                               **(counters(record) if with_counters else {})})
    return {"context": ctx, "benchmarks": benchmarks}


def render(ctx, records, values=False):
    return json.dumps(document(ctx, records, values), indent=2, allow_nan=False) + "\n"


def untested(records):
    """The cells (not the twin's) with a time but fewer than 2 per-round values, which compare.py's U test
    cannot take."""
    return [r for r in records if not r.twin and finite(r.headline_ns) and sum(map(finite, r.values_ns)) < 2]


def records(analysis):
    """A Record per cell of an analysis.Analysis that has a measurement, named by program, technique,
    input set and column label, with its paired ratio against the baseline technique (none for the
    baseline itself)."""
    table = analysis.table
    found = []
    for row, column, cell in table.cells():
        if cell.values is None:
            continue
        c = cell.relative_comparison if row.technique != table.baseline else None
        counts = cell.counts or {}
        found.append(Record(
            row.program, row.technique, row.input_set, column.label,
            table.runs[column.run - 1].count.get(row.program, 0), list(cell.values), cell.headline, table.stat,
            cell.summary,
            relative=c.median if c else None, relative_low=c.low if c else None, relative_high=c.high if c else None,
            **{name: counts.get(name) for name in COUNTERS}, twin=column.twin_of is not None))
    return found


def build_type(columns):
    """Google Benchmark's library_build_type of the columns' builds where they share one: "debug" for a
    build without NDEBUG, whatever CMake's build type is called, else "release"; None where they differ or
    a record has no flags."""
    kinds = {c.configuration.build.ndebug for c in columns}
    return {True: "release", False: "debug"}[kinds.pop()] if len(kinds) == 1 and None not in kinds else None


def scaling(recorded):
    """Whether the clock scales, from the context's governors ("performance" alone: no); None where
    the context has none (a virtual machine, a container)."""
    governors = recorded.get("governor")
    if not isinstance(governors, str) or not governors.strip():
        return None
    return any(g.strip() != "performance" for g in governors.split(","))


def context_of(analysis):
    """The context of the first results file: the machine that measured, not the one that writes."""
    kind = build_type(analysis.table.columns) if analysis.table.columns else None
    first = analysis.runs[0] if analysis.runs else None
    machine = first.machine if first else None
    if machine is None:
        return context("", "", "strbench", None, None, build_type=kind)
    return context(machine.date or "", machine.host or "", "strbench", machine.cpu_count, machine.cpu_mhz,
                   machine.caches, machine.load_average, kind, scaling(first.context))


def text(output):
    found = records(output.analysis)
    without = untested(found)
    if without:
        cells = sum(1 for r in found if not r.twin and finite(r.headline_ns))
        log(f"gbench: {len(without)} of {cells} cells have fewer than 2 per-round values: compare.py has no U test "
            "for them")
    return render(context_of(output.analysis), found, output.values)
