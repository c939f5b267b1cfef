"""The analysis step: everything a report shows, computed once from the results files. Every output
(the document and its renderers, the CSV, JSON, Google Benchmark and Bencher formats, the charts) and
--fail-on read an Analysis; none of them reads the results files or computes a figure of its own.

The order matters where the filter meets the corrections: the run's own figures (its noise floor and
the checks of its twin) come from all its rows, the table's and the change tables' rows are chosen
first and their p-values corrected over the rows shown, so that the legend counts what was corrected.
A configuration beside its REF build is compared once, by the change table, whose comparison the
table's cell of the pair then shows."""
from __future__ import annotations

import dataclasses

from strbench.analysis import changes, fail_on, findings, recommend, selection, sweep, table as tables, techniques
from strbench.data import filters


@dataclasses.dataclass(frozen=True)
class Options:
    """What the report options choose of the analysis."""
    stat: str = "min"  # the headline figure of a cell: min or median
    baseline: str = "sprintf"  # the technique of the relative figures
    reference: str | None = None  # the label of the reference column; None: the first
    kinds: tuple = selection.KINDS  # the kinds of figures shown (--columns)
    chosen: filters.Filter = filters.Filter()  # the rows shown (--programs, --techniques)
    rules: tuple = ()  # the --fail-on rules (fail_on.Rule)


@dataclasses.dataclass(frozen=True)
class Analysis:
    options: Options
    table: tables.Table  # the runs (table.RunRecord), columns, rows shown, their paired verdicts, the noise
    changes: tuple  # changes.Table: against REF per run with REF builds, across files per later file
    sweeps: tuple  # sweep.Sweep per swept program: the fits, crossings and the cheapest technique
    findings: findings.Findings  # what the run says
    compared: tuple  # fail_on.Cell: what the rules judge (the change rows, else against the reference)
    breaches: tuple  # fail_on.Breach: the rules broken, with the cells that broke them
    techniques: tuple = ()  # techniques.Line: strbench try's rows against sprintf and the best suite row
    costs: tuple = ()  # techniques.Cost: their fixed and per-byte time over try_sweep's lengths
    recommendations: tuple = ()  # recommend.Recommendation per configuration: what to use for the line
    recommendation_lines: tuple = ()  # their text, the report's first section after the runs

    @property
    def runs(self):
        return self.table.runs


def analyse(runs, options=Options()):
    """runs: table.Run objects, in the order the user gave them."""
    table = tables.build(runs, options.stat, options.baseline, options.reference, options.kinds, options.chosen)
    found = changes.tables(runs, table.columns, table.noise, options.baseline, options.stat, options.chosen)
    tables.adopt_pairs(table, [row for t in found if t.kind == changes.AGAINST_REF for row in t.rows])
    tables.act_on(table, found)
    compared = ()
    if options.rules:
        rows = [row for t in found for row in t.rows]
        compared = tuple(changes.fail_cells(rows) if rows else fail_on.reference_cells(table))
    sweeps = tuple(sweep.of_table(table))
    recommendations, lines = recommend.build(table)
    return Analysis(options, table, found, sweeps, findings.build(table, found), compared,
                    tuple(fail_on.breaches(options.rules, compared)), techniques.of_table(table),
                    techniques.costs(sweeps, options.baseline), recommendations, lines)
