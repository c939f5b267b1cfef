"""Google Benchmark's JSON (schema version 1), which continuous-benchmarking services read, and Bencher's
metric format; both from plain records.

A benchmark is named program/technique/input set/configuration, the same in every report. By default
each cell is one aggregate row with the headline statistic, since dashboards make one series per row;
with values, one iteration row per repetition with its repetition_index, which Google Benchmark's
compare.py needs for its U test. Times are nanoseconds per line; iterations is the count of lines of
one run. The programs measure wall-clock time only, so cpu_time repeats real_time. NaN and infinities are
never written: a missing figure is left out, and a cell without a time has no row. The context is given
by the caller: that of the machine that measured, not of the one that writes the report."""
from __future__ import annotations

import dataclasses
import json
import math

COUNTERS = ("instructions", "estimated_cycles", "allocations")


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


def _finite(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)


def context(date, host_name, executable, num_cpus, mhz, caches_list=(), load_avg=(), library_build_type="release"):
    return {"date": str(date), "host_name": str(host_name), "executable": str(executable),
            "num_cpus": int(num_cpus or 0), "mhz_per_cpu": int(round(mhz)) if _finite(mhz) else 0,
            "cpu_scaling_enabled": False,
            "caches": [dict(c) for c in caches_list], "load_avg": [float(v) for v in load_avg or () if _finite(v)],
            "library_build_type": library_build_type}


def _counters(record):
    return {name: getattr(record, name) for name in COUNTERS if _finite(getattr(record, name))}


def document(ctx, records, values=False):
    """The JSON document as a dict: ctx from context(), records in report order."""
    benchmarks, families = [], {}
    for record in records:
        family = families.setdefault(record.name, len(families))
        common = {"family_index": family, "per_family_instance_index": 0, "run_name": record.name,
                  "repetitions": sum(1 for v in record.values_ns if _finite(v)), "threads": 1,
                  "iterations": int(record.count)}
        if values:
            for index, value in enumerate(record.values_ns):
                if not _finite(value):
                    continue
                benchmarks.append({"name": record.name, **common, "run_type": "iteration", "repetition_index": index,
                                   "real_time": float(value), "cpu_time": float(value), "time_unit": "ns",
                                   **_counters(record)})
        elif _finite(record.headline_ns):
            time = float(record.headline_ns)
            benchmarks.append({"name": record.name, **common, "run_type": "aggregate",
                               "aggregate_name": record.stat, "aggregate_unit": "time",
                               "real_time": time, "cpu_time": time, "time_unit": "ns", **_counters(record)})
    return {"context": ctx, "benchmarks": benchmarks}


def render(ctx, records, values=False):
    return json.dumps(document(ctx, records, values), indent=2, allow_nan=False) + "\n"


def render_bencher(records, baseline):
    """Bencher's metric format: {name: {measure: {value, lower_value, upper_value}}}. The bounds are
    those of the paired interval, so they belong to the measure "ratio-to-<baseline>": the paired
    ratio against the baseline technique in the same column. Latency and the counts have no interval
    of their own and so no bounds, nor has a ratio whose interval needs more rounds than there were."""
    metrics = {}
    for record in records:
        measures = {}
        if _finite(record.headline_ns):
            measures["latency"] = {"value": record.headline_ns}
        if _finite(record.relative):
            ratio = {"value": record.relative}
            if _finite(record.relative_low) and _finite(record.relative_high):
                ratio.update(lower_value=record.relative_low, upper_value=record.relative_high)
            measures[f"ratio-to-{baseline}"] = ratio
        measures.update({name.replace("_", "-"): {"value": v} for name, v in _counters(record).items()})
        if measures:
            metrics[record.name] = measures
    return json.dumps(metrics, indent=2, allow_nan=False) + "\n"
