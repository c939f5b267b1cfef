"""The field names shared by the CSV and JSON reports, one record per measurement (table cell)."""
from __future__ import annotations

from strbench.data import callees, metrics
from strbench.data.metrics import rounded
from strbench.stats import summary

COLUMN_FIELDS = ("run", "file", "date", "host", "cpu_model", "cpu_count", "column", "configuration",
                 "compiler_id", "compiler_version", "compiler", "stdlib", "build_type", "cxx_flags",
                 "linker_flags", "runs_on", "twin_of", "counts_status", "noise_floor",
                 "noise_held_out_judged", "noise_held_out_sign_test_alarms", "noise_held_out_floor_alarms",
                 "noise_held_out_table_wide_alarms", "noise_detectable", "placement_largest", "placement_median",
                 "position_before", "position_after",
                 "position_p")
MEASUREMENT_FIELDS = ("program", "technique", "input_set", "instrument", "count", "repetitions", "n", "min_ns",
                      "median_ns", "mean_ns", "stdev_ns", "cv", "spread", "stat", "headline_ns", "unstable",
                      "near_resolution", "baseline", "relative", "ratio_to", "ratio",
                      "relative_low", "relative_high", "relative_p", "relative_rounds", "relative_verdict",
                      "ratio_low", "ratio_high", "ratio_p", "ratio_rounds", "ratio_verdict",
                      *(m.report_field for m in metrics.COUNTS), "relative_q", "ratio_q",
                      "placement_variants", "placement_moves", "placement_margin", "relative_placement",
                      "ratio_placement", *(f"callees_{key}_per_line" for key in callees.KEYS))
# Where a cell's instructions go (data/callees.py): part of the instructions' fields.
CALLEE_FIELDS = tuple(f"callees_{key}_per_line" for key in callees.KEYS)
# A twin's cells repeat its original's: their comparisons are the noise, not a verdict.
TWIN_VERDICT = "twin"
# The fields of each kind of figure (--columns); the others, the cell's identity, are always there.
KIND_FIELDS = {
    "time": ("min_ns", "median_ns", "mean_ns", "stdev_ns", "cv", "spread", "stat", "headline_ns", "unstable",
             "near_resolution", "placement_variants", "placement_moves", "placement_margin"),
    "relative": ("baseline", "relative", "relative_low", "relative_high", "relative_p", "relative_rounds",
                 "relative_verdict", "relative_q", "relative_placement"),
    "ratio": ("ratio_to", "ratio", "ratio_low", "ratio_high", "ratio_p", "ratio_rounds", "ratio_verdict", "ratio_q",
              "ratio_placement"),
    **{m.name: (m.report_field,) + (CALLEE_FIELDS if m.name == "instructions" else ()) for m in metrics.COUNTS},
}


# The change of a measurement against the other side (--against REF: the REF build's row; across files:
# the first file's), on the working tree's (the later file's) measurement: changes.Compared's figures,
# the counts' differences per line.
CHANGE_FIELDS = ("change_against", "change_kind", "change_ratio", "change_low", "change_high", "change_p",
                 "change_q", "change_verdict", "change_layout", "change_placement",
                 *(f"change_{m.report_field}" for m in metrics.COUNTS))


def change_index(found):
    """{(column label, program, technique, input set): (changes.Table, changes.Compared)} of the rows of
    the change tables that both sides have."""
    return {(r.after, r.program, r.technique, r.input_set): (t, r) for t in found for r in t.rows
            if r.side is None}


# strbench try: a user's row against the best suite row of its configuration and input set.
TECHNIQUE_FIELDS = ("best_row", "against_best", "against_best_low", "against_best_high", "against_best_p",
                    "against_best_q", "against_best_rounds", "against_best_verdict")


def technique_index(lines):
    """{(column label, program, technique, input set): techniques.Line} of strbench try's user rows."""
    return {(line.column, "try", line.technique, line.input_set): line for line in lines}


def technique_record(line):
    """The TECHNIQUE_FIELDS of a techniques.Line."""
    c = line.against_best
    return {"best_row": line.best, "against_best": rounded(c.median, 5) if c else None,
            **_comparison("against_best", c, placed=False)}


def technique_rows(lines, costs):
    """strbench try's rows (techniques.Line) and their costs over try_sweep's lengths (techniques.Cost)
    as records."""
    def comparison(c):
        return None if c is None else {"ratio": rounded(c.median, 5), "low": rounded(c.low, 5),
                                       "high": rounded(c.high, 5), "p": rounded(c.p, 5), "q": rounded(c.q, 5),
                                       "rounds": c.rounds, "verdict": c.verdict}

    return {"rows": [{"column": line.column, "technique": line.technique, "input_set": line.input_set,
                      "against_baseline": comparison(line.sprintf), "best_row": line.best,
                      "against_best": comparison(line.against_best), "instructions": line.instructions,
                      "best_instructions": line.best_instructions} for line in lines],
            "costs": [{"column": c.column, "technique": c.technique, "fixed_ns": rounded(c.fixed, 4),
                       "per_byte_ns": rounded(c.per_byte, 6), "baseline_fixed_ns": rounded(c.baseline_fixed, 4),
                       "baseline_per_byte_ns": rounded(c.baseline_per_byte, 6)} for c in costs]}


def _delta(change):
    return None if change is None else rounded(change.difference, 6)


def change_record(t, r):
    """The CHANGE_FIELDS of a compared row r of the change table t."""
    return {"change_against": r.before, "change_kind": t.kind, "change_ratio": rounded(r.ratio, 5),
            "change_low": rounded(r.low, 5), "change_high": rounded(r.high, 5), "change_p": rounded(r.p, 5),
            "change_q": rounded(r.q, 5), "change_verdict": r.verdict, "change_layout": r.layout,
            "change_placement": rounded(r.comparison.placement, 5) if r.comparison else None,
            **{f"change_{m.report_field}": _delta(r.counts.get(m.name)) for m in metrics.COUNTS}}


def change_rows(found):
    """The change tables (changes.Table) as records, every row with its figures and counts."""
    return [{"kind": t.kind, "run": t.run, "ref": t.ref,
             "rows": [{"before": r.before, "after": r.after, "program": r.program, "technique": r.technique,
                       "input_set": r.input_set, "side": r.side, "ratio": rounded(r.ratio, 5),
                       "low": rounded(r.low, 5), "high": rounded(r.high, 5), "p": rounded(r.p, 5),
                       "q": rounded(r.q, 5), "rounds": r.rounds, "rounds_after": r.rounds_after,
                       "verdict": r.verdict, "detectable": rounded(r.sees, 5), "plain": rounded(r.plain, 5),
                       "layout": r.layout, "listed": r.listed,
                       "counts": {name: {"before": c.before, "after": c.after, "difference": _delta(c)}
                                  for name, c in r.counts.items()}}
                      for r in t.rows]}
            for t in found]


def measurement_fields(kinds):
    """MEASUREMENT_FIELDS without the fields of the kinds not chosen, in the same order."""
    left_out = {f for kind, names in KIND_FIELDS.items() if kind not in kinds for f in names}
    return tuple(f for f in MEASUREMENT_FIELDS if f not in left_out)


def column_record(table, column):
    run = table.runs[column.run - 1]
    machine = run.machine
    build = column.configuration.build
    return {
        "run": column.run,
        "file": run.path,
        "date": machine.date,
        "host": machine.host,
        "cpu_model": machine.cpu_model,
        "cpu_count": machine.cpu_count,
        "column": column.label,
        "configuration": column.name,
        "compiler_id": build.compiler_id,
        "compiler_version": build.compiler_version,
        "compiler": build.compiler,
        "stdlib": build.stdlib,
        "build_type": build.build_type,
        "cxx_flags": build.cxx_flags,
        "linker_flags": build.linker_flags,
        "runs_on": column.configuration.runs_on,
        "twin_of": column.twin_of,
        "counts_status": column.counts_status(),
        "noise_floor": rounded(table.noise[column.run].floor, 5) if column.run in table.noise else None,
        **noise_record(table.noise.get(column.run)),
    }


def noise_record(noise):
    """The held-out noise check, the smallest detectable difference and the position-effect check of a
    run, as column fields; all None without a twin, the position's without a recorded run order."""
    held = noise.held_out if noise else None
    where = noise.position if noise else None
    return {"noise_held_out_judged": held.judged if held else None,
            "noise_held_out_sign_test_alarms": held.sign if held else None,
            "noise_held_out_floor_alarms": held.floor if held else None,
            "noise_held_out_table_wide_alarms": held.table if held else None,
            "noise_detectable": rounded(noise.detectable, 5) if noise else None,
            "placement_largest": rounded(noise.placement.largest, 5) if noise and noise.placement else None,
            "placement_median": rounded(noise.placement.median, 5) if noise and noise.placement else None,
            "position_before": rounded(where.before, 5) if where else None,
            "position_after": rounded(where.after, 5) if where else None,
            "position_p": rounded(where.p, 5) if where else None}


def _comparison(prefix, c, placed=True):
    found = {f"{prefix}_low": rounded(c.low, 5) if c else None, f"{prefix}_high": rounded(c.high, 5) if c else None,
            f"{prefix}_p": rounded(c.p, 5) if c else None, f"{prefix}_rounds": c.rounds if c else None,
            f"{prefix}_verdict": c.verdict if c else None, f"{prefix}_q": rounded(c.q, 5) if c else None}
    if placed:  # the deviation placement alone could give the ratio, which its verdict has to pass
        found[f"{prefix}_placement"] = rounded(c.placement, 5) if c else None
    return found


def measurement_record(table, row, column, cell):
    """The fields of the table's kinds."""
    s = cell.summary
    split = cell.callees or {}
    digits = metrics.BY_NAME["time"].digits
    record = {
        "program": row.program,
        "technique": row.technique,
        "input_set": row.input_set,
        "instrument": cell.instrument,
        "count": table.runs[column.run - 1].count.get(row.program),
        "repetitions": len(cell.values),  # the rounds measured: fewer than planned in a partial run
        "n": s.n,
        "min_ns": rounded(s.min, digits),
        "median_ns": rounded(s.median, digits),
        "mean_ns": rounded(s.mean, 3),
        "stdev_ns": rounded(s.stdev, 3),
        "cv": rounded(s.cv, 5),
        "spread": rounded(s.spread, 5),
        "stat": table.stat,
        "headline_ns": rounded(cell.headline, digits),
        "unstable": s.unstable,
        "near_resolution": s.near_resolution,
        "baseline": table.baseline,
        "relative": rounded(cell.relative, 5),
        "ratio_to": table.reference_label,
        "ratio": rounded(cell.ratio, 5),
        **_comparison("relative", cell.relative_comparison),
        **_comparison("ratio", cell.ratio_comparison),
        **{m.report_field: (cell.counts or {}).get(m.field) for m in metrics.COUNTS},
        "placement_variants": cell.placement.variants if cell.placement else None,
        "placement_moves": rounded(cell.placement.moves, 5) if cell.placement else None,
        "placement_margin": rounded(cell.placement.margin, 5) if cell.placement else None,
        **{f"callees_{key}_per_line": split.get(key) for key in callees.KEYS},
    }
    if column.twin_of:
        for prefix in ("relative", "ratio"):
            if record[f"{prefix}_verdict"] is not None:
                record[f"{prefix}_verdict"] = TWIN_VERDICT
            record[f"{prefix}_q"] = None
    return {f: record[f] for f in measurement_fields(table.kinds)}


def measured(table):
    """(row, column, cell) of every cell that has a measurement."""
    return [(row, column, cell) for row, column, cell in table.cells() if cell.summary is not None]


THRESHOLDS = {"unstable_spread": summary.UNSTABLE_SPREAD, "near_resolution_ns": summary.NEAR_RESOLUTION_NS,
              "resolution_ns": summary.RESOLUTION_NS}
