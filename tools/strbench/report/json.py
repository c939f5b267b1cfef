"""JSON report with stable field names and a format version."""
import json

from strbench.analysis import fields
from strbench.data.metrics import rounded
from strbench.stats import summary

FORMAT = "strbench-report"
# 2: paired comparisons with intervals and verdicts, the noise floor, the callgrind counts.
# 3: the findings, as data and as the report's lines.
# 4: the change tables (against REF, across files), row by row.
# 5: strbench try's rows against the best suite row, and their costs over try_sweep's lengths.
FORMAT_VERSION = 5
HELP = "json"


def _noise(table, run):
    noise = table.noise.get(run)
    if noise is None:
        return None
    return {"twin": noise.twin, "original": noise.original, "floor": rounded(noise.floor, 5),
            "largest": rounded(noise.largest, 5), "cells": noise.cells, "same": noise.same,
            "held_out": noise.held_out.record() if noise.held_out else None,
            "detectable": rounded(noise.detectable, 5),
            "detectable_of": noise.acted,
            "tables": {name: p.record() for name, p in noise.tables.items()},
            "placement": ({"largest": rounded(noise.placement.largest, 5), "median": rounded(noise.placement.median, 5),
                           "cells": noise.placement.cells} if noise.placement else None),
            "position": noise.position.record() if noise.position else None,
            "position_warning": noise.position_warning()}


def document(analysis):
    """The JSON document of an analysis.Analysis, as a dict."""
    table = analysis.table
    return {
        "format": FORMAT,
        "format_version": FORMAT_VERSION,
        "stat": table.stat,
        "baseline": table.baseline,
        "reference": table.reference_label,
        "kinds": list(table.kinds),
        "spread": summary.SPREAD_TEXT,
        "thresholds": fields.THRESHOLDS,
        "runs": [{"run": i, "file": run.path, "context": _context(run.context), "count": run.count,
                  "repetitions": run.repetitions, "partial": run.partial, "rounds_done": run.rounds_done,
                  "failures": [f.record() for f in run.failures], "counts": run.counts,
                  "not_measured": [n.record() for n in run.not_measured],
                  "noise": _noise(table, i)}
                 for i, run in enumerate(table.runs, 1)],
        "findings": _tidy(analysis.findings.record()),
        "recommendations": _tidy([r.record() for r in analysis.recommendations]),
        "columns": [fields.column_record(table, c) for c in table.columns],
        "measurements": [{"column": column.label, **fields.measurement_record(table, row, column, cell),
                          **({"values_ns": list(cell.values)} if "time" in table.kinds else {})}
                         for row, column, cell in fields.measured(table)],
        **({"changes": fields.change_rows(analysis.changes)} if analysis.changes else {}),
        **({"sweeps": sweep_records(analysis.sweeps)} if analysis.sweeps else {}),
        **({"techniques": fields.technique_rows(analysis.techniques, analysis.costs)}
           if analysis.techniques or analysis.costs else {}),
    }


def _context(context):
    """The context as recorded, the load averages to the hundredths that the system gives."""
    load = context.get("load_average")
    if not isinstance(load, list):
        return context
    return {**context, "load_average": [round(v, 2) if isinstance(v, float) else v for v in load]}


def _tidy(value, digits=5):
    """A record's floats rounded to digits, as the report's other ratios are: the medians of paired
    ratios carry no more."""
    if isinstance(value, float):
        return round(value, digits)
    if isinstance(value, dict):
        return {k: _tidy(v, digits) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [_tidy(v, digits) for v in value]
    return value


def sweep_records(sweeps):
    """The fits of each swept program (sweep.Sweep): one record per (configuration, technique), then
    the crossings."""
    out = []
    for s in sweeps:
        for f in s.fits:
            line = {"program": s.program, "column": f.configuration, "technique": f.technique,
                    "lengths": list(f.lengths)}
            if f.time is not None:
                line.update(fixed_ns=rounded(f.time.fixed, 4),
                            fixed_ns_interval=[rounded(x, 4) for x in f.time.fixed_interval]
                            if f.time.fixed_interval else None,
                            per_byte_ns=rounded(f.time.per_byte, 6),
                            per_byte_ns_interval=[rounded(x, 6) for x in f.time.per_byte_interval]
                            if f.time.per_byte_interval else None, rounds=f.time.rounds)
            for metric, c in f.count_fits.items():
                if c is not None:
                    line[metric] = {"fixed": rounded(c.fixed, 4), "per_byte": rounded(c.per_byte, 6),
                                    "residual": rounded(c.residual, 6), "shape": c.shape()}
            out.append(line)
    crossings = [{"program": s.program, "column": c.configuration, "metric": c.metric, "overtaken": c.overtaken,
                  "overtaker": c.overtaker, "length": rounded(c.length, 1), "confirmed": c.confirmed,
                  "stated": c.stated, "statement": c.statement()}
                 for s in sweeps for c in s.crossings]
    return {"fits": out, "crossings": crossings}


def render(analysis):
    return json.dumps(document(analysis), indent=1, ensure_ascii=False) + "\n"


def text(output):
    return render(output.analysis)
