"""Bencher's metric format, from the Google Benchmark export's records (gbench.records): {name: {measure:
{value, lower_value, upper_value}}}, the twin left out. NaN and infinities are never written."""
from __future__ import annotations

import json

from strbench.report import gbench

HELP = "bencher (Bencher's metric format)"


def render(records, baseline):
    """The bounds are those of the paired interval, so they belong to the measure "ratio-to-<baseline>":
    the paired ratio against the baseline technique in the same column. Latency and the counts have no
    interval of their own and so no bounds, nor has a ratio whose interval needs more rounds than there
    were."""
    metrics = {}
    for record in records:
        if record.twin:  # it repeats another column to measure the noise: no benchmark of its own
            continue
        measures = {}
        if gbench.finite(record.headline_ns):
            measures["latency"] = {"value": record.headline_ns}
        if gbench.finite(record.relative):
            ratio = {"value": record.relative}
            if gbench.finite(record.relative_low) and gbench.finite(record.relative_high):
                ratio.update(lower_value=record.relative_low, upper_value=record.relative_high)
            measures[f"ratio-to-{baseline}"] = ratio
        measures.update({name.replace("_", "-"): {"value": v} for name, v in gbench.counters(record).items()})
        if measures:
            metrics[record.name] = measures
    return json.dumps(metrics, indent=2, allow_nan=False) + "\n"


def text(output):
    return render(gbench.records(output.analysis), output.analysis.table.baseline)
