#!/usr/bin/env python3
"""The scatter of the twin's per-round ratio in a results file: for each twin cell, the scaled median
absolute deviation of the log of (twin / original) over the rounds; printed as the median over cells
and the 90th percentile, beside the run's count, samples a round and rounds.

usage: twin_scatter.py RESULTS.json [...]
e.g.   ./strbench run --presets gcc --programs test1 --count 500 --samples 16 --repetitions 30 --results r.json
       twin_scatter.py r.json
"""
import math
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from strbench.data.results import Results  # noqa: E402


def scatter(data):
    twin = next((c for c in data.configurations if c.twin_of), None)
    original = twin.twin_of if twin else None
    twin = twin.name if twin else None
    values = {}
    for m in data.measurements:
        values[m.configuration, m.program, m.technique, m.input_set] = m.values_ns
    out = []
    for (name, program, technique, input_set), twin_values in values.items():
        if name != twin:
            continue
        base = values.get((original, program, technique, input_set))
        logs = [math.log(a / b) for a, b in zip(twin_values, base or []) if a and b]
        if len(logs) >= 5:
            m = statistics.median(logs)
            out.append(1.4826 * statistics.median(abs(x - m) for x in logs))
    out.sort()
    return statistics.median(out), out[int(0.9 * (len(out) - 1))], len(out)


def main():
    for path in sys.argv[1:]:
        data = Results.load(path)
        median, p90, cells = scatter(data)
        print(f"{path}: count {dict(data.count)}, {data.samples or 1} samples a round, {data.repetitions} "
              f"rounds, {cells} twin cells: scatter of the per-round ratio median {100 * median:.2f} %, "
              f"90th percentile {100 * p90:.2f} %")


if __name__ == "__main__":
    main()
