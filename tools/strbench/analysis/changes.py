"""Did a change help? Two sides of a comparison, cell by cell, from the results files' records:

- against REF: in one run, each configuration beside its REF build (gcc beside gcc@main), measured in
  the same rounds, so the time is paired round by round as in the reference comparison: the median
  ratio, its interval and a verdict, the p-values corrected over the table by Benjamini-Hochberg and
  the noise floor applied;
- across files: the same configuration, program, technique and input set in two results files, whose
  rounds are not paired: the change of the within-run ratio against the baseline technique, which
  cancels the machine's drift between the runs (crossrun); the plain ratio of the times is kept beside
  it, marked as one that does not hold across runs.

Counts are exact on both sides, so their change is the plain difference. The compared cells also feed
the --fail-on rules (fail_on.Cell). A pair against REF is compared here only: the table's cell of the
same two columns shows this comparison (table.adopt_pairs), seen from the other side where the REF build
is the column.

A time verdict other than "same" whose counts are all equal is marked as layout: the same instructions
took another time, which code placement (alignment, link order) does to small loops when a change
moves the code around them."""
from __future__ import annotations

import dataclasses
import math

from strbench.analysis import fail_on
from strbench.data import filters, metrics
from strbench.data.results import missing_reason
from strbench.stats import correction, crossrun, paired, placement, power, summary

ONLY_BEFORE, ONLY_AFTER = crossrun.ONLY_BEFORE, crossrun.ONLY_AFTER
AGAINST_REF, ACROSS_FILES = "against REF", "across files"  # the kinds of change tables


@dataclasses.dataclass(frozen=True)
class Compared:
    """One row on both sides: before is what the change is measured against (gcc@main, the first file).
    Against REF the time is the median of the paired per-round ratios, p the sign test's and q its
    Benjamini-Hochberg q-value over the compared rows; across files it is the Hodges-Lehmann shift of
    the within-run ratios, p Mann-Whitney's after Holm's correction over the compared rows."""
    before: str  # column labels
    after: str
    program: str
    technique: str
    input_set: int
    side: str | None = None  # ONLY_BEFORE or ONLY_AFTER for a row of one side only
    ratio: float | None = None  # time, after against before
    low: float | None = None
    high: float | None = None
    p: float | None = None
    q: float | None = None
    rounds: int = 0  # against REF the paired rounds, across files those of the first file
    rounds_after: int | None = None  # across files: those of the later file
    verdict: str | None = None
    plain: float | None = None  # across files: the plain ratio of the headline times
    counts: dict = dataclasses.field(default_factory=dict)  # {metric name: fail_on.Change}
    missing: dict = dataclasses.field(default_factory=dict)  # fail_on.Cell.missing
    comparison: paired.Comparison | None = None  # against REF: the paired comparison as judged
    # against REF: the cell's own detectable difference at the table's cut-off, which a "same" is weighed
    # against (None beyond 100 %, or without a twin)
    sees: float | None = None

    @property
    def label(self):
        return f"{self.after} against {self.before}"

    @property
    def counts_changed(self):
        """The metric names whose count differs between the sides (one side without it counts)."""
        return [name for name, c in self.counts.items() if not _equal(c)]

    @property
    def decided(self):
        """Whether the time's verdict is a difference: faster or slower."""
        return self.verdict in (paired.FASTER, paired.SLOWER)

    @property
    def layout(self):
        """A time difference with every count equal: likely code placement rather than the code."""
        return layout(self.verdict, self.counts)

    @property
    def listed(self):
        """Whether a reader of the change looks at the row: a row of one side only, a count changed or
        a time verdict that is a difference."""
        return self.side is not None or bool(self.counts_changed) or self.decided


EQUAL = 1e-9  # counts per line are averages of exact counts: equal up to float rounding


def _equal(change):
    return change.difference is not None and abs(change.difference) <= EQUAL


def layout(verdict, counts):
    """Whether a time verdict of faster or slower comes with every count equal, the instructions among
    them (counts: {metric name: fail_on.Change}): the same code took another time, an effect of where
    it lies (code alignment, link order) rather than of the code."""
    return (verdict in (paired.FASTER, paired.SLOWER) and "instructions" in counts
            and all(_equal(c) for c in counts.values()))


def mirrored(c):
    """A paired comparison seen from the other side: the ratios' reciprocals, the verdict the other way."""
    flip = {paired.FASTER: paired.SLOWER, paired.SLOWER: paired.FASTER}
    return dataclasses.replace(c, median=None if c.median is None else 1.0 / c.median,
                               low=None if c.high is None else 1.0 / c.high,
                               high=None if c.low is None else 1.0 / c.low, above=c.below, below=c.above,
                               verdict=flip.get(c.verdict, c.verdict))


@dataclasses.dataclass(frozen=True)
class Table:
    """The compared rows of one change table."""
    kind: str  # AGAINST_REF or ACROSS_FILES
    run: int  # against REF: the run with the REF builds; across files: the later run, against run 1
    ref: str | None  # against REF: the name REF's builds carry
    rows: tuple  # Compared
    counts: tuple = ()  # across files: (program, the first file's count, the later's) where they differ
    # against REF with a twin: the table's power at its cut-off (table.Power), which the run's line states
    ref_power: object = None


def _measurements(measured, configuration):
    return {m.key: m for m in measured if m.configuration == configuration}


def _counts(before, after):
    return count_changes(None if before is None else before.counts, None if after is None else after.counts)


def count_changes(before, after):
    """{metric name: fail_on.Change} of two cells' counts ({field: per line}, None for none), the
    metrics that either side has."""
    changes = {}
    for metric in metrics.COUNTS:
        b = None if before is None else before.get(metric.field)
        a = None if after is None else after.get(metric.field)
        if b is not None or a is not None:
            changes[metric.name] = fail_on.Change(b, a)
    return changes


def _missing(before, after, before_side, after_side):
    """fail_on.missing_figures of two measurements; *_side: (label, results, configuration name)."""
    def side(label, recorded, name, program):
        return label, missing_reason(recorded.counts_note(name), recorded.count_failures(name).get((name, program)))

    return fail_on.missing_figures(before.counts, after.counts, side(*before_side, before.program),
                                   side(*after_side, after.program))


def effect(row):
    """How large a row's change is: the larger of its time's and its instructions' change, as the
    distance of the ratio from 1 on a log scale (0 where neither is known)."""
    sizes = [abs(math.log(row.ratio))] if row.decided and row.ratio and row.ratio > 0 else []
    c = row.counts.get("instructions")
    if c is not None and c.before and c.after and c.before > 0 and c.after > 0:
        sizes.append(abs(math.log(c.after / c.before)))
    return max(sizes, default=0.0)


def listed(rows):
    """The rows a reader of the change looks at (Compared.listed), the code's own changes first: counts
    changed, a time difference where nothing was counted, a time difference with every count equal
    (placement), a row of one side; the largest effect first within each."""
    def group(r):
        if r.side is not None:
            return 3
        if r.layout:
            return 2
        return 0 if r.counts_changed else 1
    return sorted((r for r in rows if r.listed), key=lambda r: (group(r), -effect(r)))


def placed(rows):
    """The listed rows that differ by placement alone (Compared.layout)."""
    return [r for r in rows if r.listed and r.layout and r.side is None]


def _keys(before, after, chosen):
    return [k for k in list(before) + [k for k in after if k not in before] if chosen.keeps(k[0], k[1])]


def _timed(m):
    return m is not None and m.timed


def ref_pairs(results):
    """[(REF configuration name, its configuration name)] of one run (results.Results), in the order
    of the run."""
    configurations = results.configurations
    names = {c.name for c in configurations}
    return [(c.name, c.ref_of) for c in configurations if c.ref_of in names and not c.twin_of]


def against_ref(results, labels, floor=0.0, chosen=filters.Filter(), test=paired.SIGN, noise=None):
    """results: one run with REF builds (results.Results); labels: {configuration name: column label};
    floor: the run's measured noise; chosen: the rows shown; test: the run's paired test; noise: the
    run's table.Noise, None without a twin (a "same" then says why it cannot be claimed, power.verdict).
    Returns the Compared rows of every pair, pair by pair, the q-values over them, each "same" weighed
    against the cell's own detectable difference at the table's cut-off (the twin cell's figure); and
    (ref_cutoff)."""
    measured = results.measurements
    found = []
    floors = {}  # {index in found: the floor its comparison is judged against}
    for ref_name, name in ref_pairs(results):
        before, after = _measurements(measured, ref_name), _measurements(measured, name)
        for key in _keys(before, after, chosen):
            b, a = before.get(key), after.get(key)
            side = None if b is not None and a is not None else ONLY_BEFORE if a is None else ONLY_AFTER
            comparison = None
            if side is None and _timed(a) and _timed(b):
                floors[len(found)] = (noise.floor_for(instrument=a.instrument) or 0.0) if noise else floor
                comparison = paired.compare(a.values_ns, b.values_ns, floors[len(found)], test=test,
                                            placement=placement.pair_margin(a, b))
            before_label, after_label = labels.get(ref_name, ref_name), labels.get(name, name)
            missing = {} if side is not None else _missing(b, a, (before_label, results, ref_name),
                                                           (after_label, results, name))
            found.append((Compared(before_label, after_label, *key, side=side,
                                   counts=_counts(b, a) if side is None else {}, missing=missing), comparison))
    ps = [c.p if c is not None and c.median is not None else None for _, c in found]
    qs = correction.adjust(ps)
    weighed = noise is not None and noise.ratios and any(p is not None for p in ps)
    cut = correction.cutoff(ps) if weighed else None
    rows = []
    for i, ((row, c), q) in enumerate(zip(found, qs)):
        if c is not None and c.median is not None:
            judged = dataclasses.replace(c, q=q, verdict=paired.judge(c.median, q, max(floors[i], c.placement)))
            key = (row.program, row.technique, row.input_set)
            sees = (noise.figure(key, cut)[0] if weighed else noise.detectable if noise else None)
            # A difference inside the placement margin is no verdict however precise the timing: where
            # this comparison's margin is wider than its twin cell's, the figure is what clears it.
            if sees is not None and c.placement > noise.margins.get(key, 0.0):
                sees = (noise.figure_at(key, cut, c.placement) if weighed and key in noise.ratios else None) \
                    or max(sees, c.placement)
            verdict = power.verdict(judged, noise is not None, sees)
            row = dataclasses.replace(row, ratio=c.median, low=c.low, high=c.high, p=c.p, q=q, rounds=c.rounds,
                                      verdict=verdict, sees=sees,
                                      comparison=dataclasses.replace(judged, verdict=verdict, sees=sees))
        rows.append(row)
    return rows


def ref_cutoff(rows):
    """The cut-off that the correction of a change table against REF applied (correction.cutoff over its
    compared rows' p-values)."""
    return correction.cutoff([r.p for r in rows if r.comparison is not None])


def across_files(before, after, before_labels, after_labels, baseline, stat="min", floor=0.0,
                 chosen=filters.Filter()):
    """before, after: two results files (results.Results); *_labels: {configuration name: column label};
    chosen: the rows shown. Pairs the configurations of the same name (twins left out); returns their
    Compared rows. The baseline technique's rows have no time change (their ratio to themselves is 1)
    and stay out of Holm's correction."""
    names = [c.name for c in before.configurations if not c.twin_of]
    theirs = {c.name for c in after.configurations if not c.twin_of}
    measured_before, measured_after = before.measurements, after.measurements
    rows = []
    for name in (n for n in names if n in theirs):
        b_all, a_all = _measurements(measured_before, name), _measurements(measured_after, name)
        keys = _keys(b_all, a_all, chosen)

        def sides(found):
            return {k: (found[k].values_ns, found[(k[0], baseline, k[2])].values_ns) for k in keys
                    if k[1] != baseline and k in found and (k[0], baseline, k[2]) in found and _timed(found[k])}

        timed = {row.key: row for row in crossrun.compare_runs(sides(b_all), sides(a_all), floor)}
        for key in keys:
            b, a = b_all.get(key), a_all.get(key)
            side = None if b is not None and a is not None else ONLY_BEFORE if a is None else ONLY_AFTER
            before_label, after_label = before_labels.get(name, name), after_labels.get(name, name)
            row = Compared(before_label, after_label, *key, side=side, counts=_counts(b, a) if side is None else {},
                           missing={} if side is not None else _missing(b, a, (before_label, before, name),
                                                                        (after_label, after, name)))
            change = timed.get(key)
            if side is None and change is not None and change.change is not None and change.change.change:
                c = change.change
                row = dataclasses.replace(row, ratio=c.change, low=c.low, high=c.high, p=c.p_adjusted,
                                          rounds=c.before, rounds_after=c.after, verdict=c.verdict)
            if side is None and _timed(a) and _timed(b):
                row = dataclasses.replace(row, plain=summary.ratio(summary.summarise(a.values_ns).headline(stat),
                                                                 summary.summarise(b.values_ns).headline(stat)))
            rows.append(row)
    return rows


def tables(runs, columns, noise, baseline, stat="min", chosen=filters.Filter()):
    """The change tables of a report: per run with REF builds its "against REF" table, and with several
    results files an "across files" table of each later file against the first (where any row pairs).
    runs: table.Run objects; columns and noise: those of the table (table.Column, {run: table.Noise})."""
    labels = {}
    for column in columns:
        labels.setdefault(column.run, {})[column.name] = column.label
    floors = {number: n.floor or 0.0 for number, n in noise.items()}
    found = []
    for number, run in enumerate(runs, 1):
        if ref_pairs(run.results):
            against = run.results.against
            n = noise.get(number)
            rows = against_ref(run.results, labels.get(number, {}), floors.get(number, 0.0), chosen,
                               n.test if n else paired.SIGN, n)
            weighed = n is not None and n.ratios and any(r.comparison is not None for r in rows)
            found.append(Table(AGAINST_REF, number, (against.name if against else None) or "REF", tuple(rows),
                               ref_power=n.weigh(AGAINST_REF, ref_cutoff(rows)) if weighed else None))
    if len(runs) > 1:
        before = runs[0].results
        for number, run in enumerate(runs[1:], 2):
            floor = max(floors.get(1, 0.0), floors.get(number, 0.0))
            rows = across_files(before, run.results, labels.get(1, {}), labels.get(number, {}), baseline, stat, floor,
                                chosen)
            if not rows:
                continue
            counts = tuple((p, n, run.results.count[p]) for p, n in before.count.items()
                           if p in run.results.count and n != run.results.count[p])
            found.append(Table(ACROSS_FILES, number, None, tuple(rows), counts))
    return tuple(found)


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
                                  row.low, row.high, row.verdict, row.missing))
    return cells


def rule_metrics():
    """The metric names a --fail-on count rule may name."""
    return [spelling for m in metrics.COUNTS for spelling in (m.name, *m.aliases)]
