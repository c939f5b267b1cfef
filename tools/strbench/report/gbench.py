"""Google Benchmark's JSON (schema version 1), which continuous-benchmarking services read, from plain
records: one per cell of an analysis (records), which Bencher's format (bencher.py) reads too.

A benchmark is named program/technique/input set/configuration, the same in every report. By default
each cell is one aggregate row with the headline statistic, since dashboards make one series per row;
with values, one iteration row per repetition with its repetition_index, which Google Benchmark's
compare.py needs for its U test. Times are nanoseconds per line; iterations is the count of lines of
one run. The programs measure wall-clock time only, so cpu_time repeats real_time. NaN and infinities are
never written: a missing figure is left out, and a cell without a time has no row. The context is that
of the machine that measured (the first results file), not of the one that writes the report."""
from __future__ import annotations

import dataclasses
import json
import math

COUNTERS = ("instructions", "estimated_cycles", "allocations")
HELP = "gbench (Google Benchmark's JSON)"
VALUES = True  # --values: one iteration row per repetition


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
    # The paired ratio against the baseline technique in the same column, with its 95 % interval.
    relative: float | None = None
    relative_low: float | None = None
    relative_high: float | None = None
    instructions: float | None = None  # per line
    estimated_cycles: float | None = None
    allocations: float | None = None

    @property
    def name(self):
        return f"{self.program}/{self.technique}/{self.input_set}/{self.configuration}"


def finite(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)


def context(date, host_name, executable, num_cpus, mhz, caches_list=(), load_avg=(), library_build_type="release"):
    return {"date": str(date), "host_name": str(host_name), "executable": str(executable),
            "num_cpus": int(num_cpus or 0), "mhz_per_cpu": int(round(mhz)) if finite(mhz) else 0,
            "cpu_scaling_enabled": False,
            "caches": [dict(c) for c in caches_list], "load_avg": [float(v) for v in load_avg or () if finite(v)],
            "library_build_type": library_build_type}


def counters(record):
    return {name: getattr(record, name) for name in COUNTERS if finite(getattr(record, name))}


def document(ctx, records, values=False):
    """The JSON document as a dict: ctx from context(), records in report order."""
    benchmarks, families = [], {}
    for record in records:
        family = families.setdefault(record.name, len(families))
        common = {"family_index": family, "per_family_instance_index": 0, "run_name": record.name,
                  "repetitions": sum(1 for v in record.values_ns if finite(v)), "threads": 1,
                  "iterations": int(record.count)}
        if values:
            for index, value in enumerate(record.values_ns):
                if not finite(value):
                    continue
                benchmarks.append({"name": record.name, **common, "run_type": "iteration", "repetition_index": index,
                                   "real_time": float(value), "cpu_time": float(value), "time_unit": "ns",
                                   **counters(record)})
        elif finite(record.headline_ns):
            time = float(record.headline_ns)
            benchmarks.append({"name": record.name, **common, "run_type": "aggregate",
                               "aggregate_name": record.stat, "aggregate_unit": "time",
                               "real_time": time, "cpu_time": time, "time_unit": "ns", **counters(record)})
    return {"context": ctx, "benchmarks": benchmarks}


def render(ctx, records, values=False):
    return json.dumps(document(ctx, records, values), indent=2, allow_nan=False) + "\n"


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
            relative=c.median if c else None, relative_low=c.low if c else None, relative_high=c.high if c else None,
            **{name: counts.get(name) for name in COUNTERS}))
    return found


def context_of(analysis):
    """The context of the first results file: the machine that measured, not the one that writes."""
    machine = analysis.runs[0].machine if analysis.runs else None
    if machine is None:
        return context("", "", "strbench", None, None)
    return context(machine.date or "", machine.host or "", "strbench", machine.cpu_count, machine.cpu_mhz,
                   machine.caches, machine.load_average, "release")


def text(output):
    return render(context_of(output.analysis), records(output.analysis), output.values)
