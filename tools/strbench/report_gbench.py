"""Google Benchmark's JSON (schema version 1), which continuous-benchmarking services read, and Bencher's
metric format; both from plain records.

A benchmark is named program/technique/input set/configuration, the same in every report. By default
each cell is one aggregate row with the headline statistic, since dashboards make one series per row;
with values, one iteration row per repetition with its repetition_index, which Google Benchmark's
compare.py needs for its U test. Times are nanoseconds per line; iterations is the count of lines of
one run. The programs measure wall-clock time only, so cpu_time repeats real_time. NaN and infinities are
never written: a missing figure is left out, and a cell without a time has no row."""
from __future__ import annotations

import dataclasses
import json
import math
import os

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
    low_ns: float | None = None  # the headline's interval, where there is one
    high_ns: float | None = None
    instructions: float | None = None  # per line
    estimated_cycles: float | None = None
    allocations: float | None = None

    @property
    def name(self):
        return f"{self.program}/{self.technique}/{self.input_set}/{self.configuration}"


def _finite(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)


def caches(root="/sys/devices/system/cpu/cpu0/cache"):
    """The first processor's caches as Google Benchmark lists them; empty where the system does not say."""
    found = []
    try:
        entries = sorted(e for e in os.listdir(root) if e.startswith("index"))
    except OSError:
        return found
    for entry in entries:
        def read(name):
            with open(os.path.join(root, entry, name), encoding="utf-8") as f:
                return f.read().strip()
        try:
            size = read("size")
            multiplier = {"K": 1024, "M": 1024 ** 2, "G": 1024 ** 3}.get(size[-1:], 1)
            sharing = sum(len(range(int(a), int(b or a) + 1)) for part in read("shared_cpu_list").split(",")
                          for a, _, b in [part.partition("-")])
            found.append({"type": read("type"), "level": int(read("level")),
                          "size": int(size.rstrip("KMG")) * multiplier, "num_sharing": sharing})
        except (OSError, ValueError):
            continue
    return found


def mhz_per_cpu(cpuinfo="/proc/cpuinfo"):
    try:
        with open(cpuinfo, encoding="utf-8", errors="replace") as f:
            for line in f:
                key, _, value = line.partition(":")
                if key.strip() == "cpu MHz":
                    return int(round(float(value)))
    except (OSError, ValueError):
        pass
    return 0


def context(date, host_name, executable, num_cpus, mhz, caches_list=(), load_avg=(), library_build_type="release"):
    return {"date": str(date), "host_name": str(host_name), "executable": str(executable),
            "num_cpus": int(num_cpus or 0), "mhz_per_cpu": int(mhz or 0), "cpu_scaling_enabled": False,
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


def render_bencher(records):
    """Bencher's metric format: {name: {measure: {value, lower_value, upper_value}}}; the latency's
    bounds are the headline's interval where there is one."""
    metrics = {}
    for record in records:
        measures = {}
        if _finite(record.headline_ns):
            latency = {"value": record.headline_ns}
            if _finite(record.low_ns) and _finite(record.high_ns):
                latency.update(lower_value=record.low_ns, upper_value=record.high_ns)
            measures["latency"] = latency
        measures.update({name.replace("_", "-"): {"value": v} for name, v in _counters(record).items()})
        if measures:
            metrics[record.name] = measures
    return json.dumps(metrics, indent=2, allow_nan=False) + "\n"
