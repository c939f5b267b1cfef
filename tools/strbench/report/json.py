"""JSON report with stable field names and a format version."""
import json

from strbench.analysis import fields, findings, sweep
from strbench.stats import summary as stats
from strbench.report.document import from_table

FORMAT = "strbench-report"
# 2: paired comparisons with intervals and verdicts, the noise floor, the callgrind counts.
# 3: the findings, as data and as the report's lines.
FORMAT_VERSION = 3


def _noise(table, run):
    noise = table.noise.get(run)
    if noise is None:
        return None

    def r(v):
        return None if v is None else round(v, 5)
    return {"twin": noise.twin, "original": noise.original, "floor": r(noise.floor), "largest": r(noise.largest),
            "cells": noise.cells, "same": noise.same,
            "held_out": noise.held_out.record() if noise.held_out else None, "detectable": r(noise.detectable),
            "position": noise.position.record() if noise.position else None,
            "position_warning": noise.position_warning()}


def document(table):
    return {
        "format": FORMAT,
        "format_version": FORMAT_VERSION,
        "stat": table.stat,
        "baseline": table.baseline,
        "reference": table.reference_label,
        "kinds": list(table.kinds),
        "spread": stats.SPREAD_TEXT,
        "thresholds": fields.THRESHOLDS,
        "runs": [{"run": i + 1, "file": run.path, "context": run.results.context,
                  "count": run.results.count, "repetitions": run.results.repetitions,
                  "partial": run.results.partial, "rounds_done": run.results.rounds_done,
                  "failures": run.results.failures(), "counts": run.results.counts,
                  "noise": _noise(table, i + 1)}
                 for i, run in enumerate(table.runs)],
        "findings": findings.build(from_table(table)).record(),
        "columns": [fields.column_record(table, c) for c in table.columns],
        "measurements": [{"column": column.label, **fields.measurement_record(table, row, column, cell),
                          **({"values_ns": cell.values} if "time" in table.kinds else {})}
                         for row, column, cell in fields.measured(table)],
        **_sweeps(table),
    }


def _sweeps(table):
    """{"sweeps": the fits of each swept program and its crossings} where a program sweeps a length."""
    found = sweep.of_table(table)
    return {"sweeps": sweep.records(found)} if found else {}


def render(table):
    return json.dumps(document(table), indent=1, ensure_ascii=False) + "\n"
