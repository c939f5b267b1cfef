"""Did a change help? Two sides of a comparison, cell by cell, from plain results data:

- against REF: in one run, each configuration beside its REF build (gcc beside gcc@main), measured in
  the same rounds, so the time is paired round by round as in the reference comparison: the median
  ratio, its interval and a verdict, the p-values corrected over the table by Benjamini-Hochberg and
  the noise floor applied;
- across files: the same configuration, program, technique and input set in two results files, whose
  rounds are not paired: the change of the within-run ratio against the baseline technique, which
  cancels the machine's drift between the runs (crossrun); the plain ratio of the times is kept beside
  it, marked as one that does not hold across runs.

Counts are exact on both sides, so their change is the plain difference. The compared cells also feed
the --fail-on rules (fail_on.Cell)."""
from __future__ import annotations

import dataclasses

from strbench.stats import correction, crossrun, paired, summary as stats
from strbench.analysis import fail_on
from strbench.data import metrics

ONLY_BEFORE, ONLY_AFTER = crossrun.ONLY_BEFORE, crossrun.ONLY_AFTER
# The REF build of a configuration names it in its configuration entry.
REF_OF = "ref_of"
COUNT_NAMES = {m.field: m.name for m in metrics.COUNTS}  # {field in results files: metric name}


@dataclasses.dataclass(frozen=True)
class Compared:
    """One row on both sides: before is what the change is measured against (gcc@main, the first file)."""
    before: str  # column labels
    after: str
    program: str
    technique: str
    input_set: int
    side: str | None = None  # ONLY_BEFORE or ONLY_AFTER for a row of one side only
    ratio: float | None = None  # time, after against before
    low: float | None = None
    high: float | None = None
    p: float | None = None  # after the correction over the compared rows
    rounds: int = 0
    verdict: str | None = None
    plain: float | None = None  # across files: the plain ratio of the headline times
    counts: dict = dataclasses.field(default_factory=dict)  # {metric name: fail_on.Change}

    @property
    def label(self):
        return f"{self.after} against {self.before}"


def _measurements(results, configuration):
    return {(m["program"], m["technique"], m["input_set"]): m for m in results["measurements"]
            if m["configuration"] == configuration}


def _counts(before, after):
    changes = {}
    for metric in metrics.COUNTS:
        b = None if before is None else before.get(metric.field)
        a = None if after is None else after.get(metric.field)
        if b is not None or a is not None:
            changes[metric.name] = fail_on.Change(b, a)
    return changes


def _keys(before, after):
    return list(before) + [k for k in after if k not in before]


def _timed(m):
    return m is not None and any(v is not None for v in m["values_ns"])


def ref_pairs(results):
    """[(REF configuration name, its configuration name)] of one run, in the order of the run."""
    names = {c["name"] for c in results["configurations"]}
    return [(c["name"], c[REF_OF]) for c in results["configurations"]
            if c.get(REF_OF) in names and not c.get("twin_of")]


def against_ref(results, labels, floor=0.0):
    """results: one run with REF builds; labels: {configuration name: column label}; floor: the run's
    measured noise. Returns the Compared rows of every pair, pair by pair."""
    found = []
    for ref_name, name in ref_pairs(results):
        before, after = _measurements(results, ref_name), _measurements(results, name)
        for key in _keys(before, after):
            b, a = before.get(key), after.get(key)
            side = None if b is not None and a is not None else ONLY_BEFORE if a is None else ONLY_AFTER
            comparison = None
            if side is None and _timed(a) and _timed(b):
                comparison = paired.compare(a["values_ns"], b["values_ns"], floor)
            found.append((Compared(labels.get(ref_name, ref_name), labels.get(name, name), *key, side=side,
                                   counts=_counts(b, a) if side is None else {}), comparison))
    qs = correction.adjust([c.p if c is not None and c.median is not None else None for _, c in found])
    rows = []
    for (row, c), q in zip(found, qs):
        if c is not None and c.median is not None:
            row = dataclasses.replace(row, ratio=c.median, low=c.low, high=c.high, p=q, rounds=c.rounds,
                                      verdict=paired.judge(c.median, q, floor))
        rows.append(row)
    return rows


def across_files(before, after, before_labels, after_labels, baseline, stat="min", floor=0.0):
    """before, after: the data of two results files; *_labels: {configuration name: column label}.
    Pairs the configurations of the same name (twins left out); returns their Compared rows."""
    names = [c["name"] for c in before["configurations"] if not c.get("twin_of")]
    theirs = {c["name"] for c in after["configurations"] if not c.get("twin_of")}
    rows = []
    for name in (n for n in names if n in theirs):
        b_all, a_all = _measurements(before, name), _measurements(after, name)
        keys = _keys(b_all, a_all)

        def sides(found):
            return {k: (found[k]["values_ns"], found[(k[0], baseline, k[2])]["values_ns"])
                    for k in keys if k in found and (k[0], baseline, k[2]) in found and _timed(found[k])}

        timed = {row.key: row for row in crossrun.compare_runs(sides(b_all), sides(a_all), floor)}
        for key in keys:
            b, a = b_all.get(key), a_all.get(key)
            side = None if b is not None and a is not None else ONLY_BEFORE if a is None else ONLY_AFTER
            row = Compared(before_labels.get(name, name), after_labels.get(name, name), *key, side=side,
                           counts=_counts(b, a) if side is None else {})
            change = timed.get(key) if key[1] != baseline else None  # its ratio to itself is 1
            if side is None and change is not None and change.change is not None and change.change.change:
                c = change.change
                row = dataclasses.replace(row, ratio=c.change, low=c.low, high=c.high, p=c.p_adjusted,
                                          rounds=min(c.before, c.after), verdict=c.verdict)
            if side is None and _timed(a) and _timed(b):
                row = dataclasses.replace(row, plain=stats.ratio(stats.summarise(a["values_ns"]).headline(stat),
                                                                 stats.summarise(b["values_ns"]).headline(stat)))
            rows.append(row)
    return rows


def fail_cells(rows):
    """The fail_on.Cells of compared rows on both sides; a count rule also answers to the metric's older
    spellings."""
    cells = []
    for row in rows:
        if row.side is not None:
            continue
        changes = dict(row.counts)
        for metric in metrics.COUNTS:
            for alias in metric.aliases:
                if metric.name in changes:
                    changes[alias] = changes[metric.name]
        cells.append(fail_on.Cell(row.label, row.program, row.technique, row.input_set, changes, row.ratio,
                                  row.low, row.high, row.verdict))
    return cells


def rule_metrics():
    """The metric names a --fail-on count rule may name."""
    return [spelling for m in metrics.COUNTS for spelling in (m.name, *m.aliases)]
