"""One table from one or more results files: a row per (program, technique, input set), a column per
(machine, configuration), each cell's figures and paired comparisons, each run's noise and the checks of
its twin. The only reader of the results files' records besides the change tables (changes.py): the
table carries each file on as a RunRecord of plain values."""
from __future__ import annotations

import collections
import dataclasses
import os
import statistics

from strbench import PROGRAMS
from strbench.analysis import changes, selection
from strbench.data import filters, results
from strbench.data.metrics import rounded
from strbench.data.results import Results
from strbench.errors import FilterError, UsageError
from strbench.stats import placement as placement_stats
from strbench.stats import correction, paired, power, sensitivity, summary
from strbench.stats import noise as held_out_check
from strbench.stats import order as run_order
from strbench.stats import position as position_check


@dataclasses.dataclass(frozen=True)
class RunRecord:
    """What the report shows of one results file, as plain values."""
    path: str
    label: str | None  # the run's --label
    machine: results.Machine
    context: dict  # the file's context as recorded, which the JSON report carries as it is
    count: dict  # {program: lines per batch}
    repetitions: int
    partial: bool
    rounds_done: int
    interrupted_by: str | None
    error: str | None
    failures: tuple  # results.Failure
    counts: dict | None  # the counting phase's section as recorded, for the JSON report
    chosen: filters.Filter | None  # the filter the run was made with
    budget_seconds: float | None
    fastest_batch_ms: float | None
    measurement_seconds: float | None
    warnings: tuple
    configurations: tuple  # results.Configuration
    against: results.Against | None
    orders: tuple | None  # each round's configuration names in the order they ran; None: not recorded
    samples: int | None = None  # the samples a round whose median is a cell's value; None: one run
    passes: dict | None = None  # {configuration: passes of the table in one run}, where there were several
    # (configuration, program or None for all of them, why counting failed) of each counting failure
    count_failures: tuple = ()
    recovered: bool = False  # a killed run's rounds, recovered from its journal
    not_measured: tuple = ()  # results.NotMeasured: configurations asked for, skipped or failed
    design: dict | None = None  # which measuring design ran and why (design.Design.record); None: not recorded

    @classmethod
    def of(cls, path, recorded):
        whole = [(c.name, None, recorded.counts_note(c.name)) for c in recorded.configurations if not c.twin_of
                 and (recorded.counts_note(c.name) or "").startswith("counting failed: ")]
        each = [(name, program, f"counting failed: {message}")
                for (name, program), message in recorded.count_failures().items()]
        return cls(path, recorded.label, recorded.machine, dict(recorded.context), dict(recorded.count),
                   recorded.repetitions, recorded.partial, recorded.rounds_done, recorded.interrupted_by,
                   recorded.error, recorded.failures(), recorded.counts, recorded.filter, recorded.budget_seconds,
                   recorded.fastest_batch_ms, recorded.measurement_seconds, tuple(recorded.warnings),
                   recorded.configurations, recorded.against,
                   None if recorded.orders is None else tuple(tuple(o) for o in recorded.orders),
                   recorded.samples, dict(recorded.passes) if recorded.passes else None, tuple(whole + each),
                   recorded.recovered, recorded.not_measured,
                   dict(recorded.design) if recorded.design else None)


@dataclasses.dataclass(frozen=True)
class Column:
    label: str
    run: int  # 1-based position of the results file
    configuration: results.Configuration
    counts_note: str | None  # why it has no counts ("off", "unavailable: <reason>"), None when it has them
    counts_failed: dict = dataclasses.field(default_factory=dict)  # {program: why counting it failed}

    @property
    def name(self):
        return self.configuration.name

    @property
    def twin_of(self):
        return self.configuration.twin_of

    def counts_missing(self, program):
        """Why a cell of program has no counts (results.missing_reason)."""
        return results.missing_reason(self.counts_note, self.counts_failed.get(program))

    def counts_status(self, program=None):
        """The counts_status of the CSV and JSON reports: "measured", "off", "failed: <reason>", ...; of
        a program's cells, or of the whole column."""
        if self.counts_note is not None:
            return self.counts_note.replace("counting failed: ", "failed: ", 1)
        failed = ([self.counts_failed[program]] if program in self.counts_failed else [] if program
                  else [f"{p}: {m}" for p, m in self.counts_failed.items()])
        return "failed: " + "; ".join(failed) if failed else "measured"


@dataclasses.dataclass
class Cell:
    values: list | None  # ns per line of each repetition; None: no such row in this configuration
    summary: summary.Summary | None
    headline: float | None
    relative: float | None  # against the baseline technique in the same column
    ratio: float | None  # against the same row of the reference column
    # The paired comparisons behind relative and ratio; ratio's is None across results files, where
    # no two runs were neighbours.
    relative_comparison: paired.Comparison | None = None
    ratio_comparison: paired.Comparison | None = None
    counts: dict | None = None  # {metric: per line} from callgrind
    twin_comparison: paired.Comparison | None = None  # a twin column: against the column it repeats
    callees: dict | None = None  # {callee group: instructions per line} (data/callees.py), where split
    placement: placement_stats.Placement | None = None  # over the side's placement variants, where it ran them
    instrument: str | None = None  # what timed it (results.INSTRUMENTS)


@dataclasses.dataclass
class Row:
    program: str
    technique: str
    input_set: int
    cells: list


@dataclasses.dataclass
class Run:
    """One results file to report: its path and its Results (a dict is validated into one)."""
    path: str
    results: Results

    def __post_init__(self):
        if not isinstance(self.results, Results):
            self.results = Results(self.results, self.path)


@dataclasses.dataclass
class Noise:
    """The twin comparisons of one run."""
    twin: str  # label of the twin column
    original: str  # label of the column it repeats
    floor: float | None  # deviation that 95 % of the twin's cells stay within
    largest: float | None
    cells: int
    same: int  # twin cells with the verdict "same"
    held_out: held_out_check.HeldOut | None = None  # the twin judged with the floor of the other half
    detectable: float | None = None  # the smallest difference this run tells apart, 0.035 for 3.5 %
    test: str = paired.SIGN  # the paired test of the run's verdicts (sensitivity.choose from the twin)
    spread: sensitivity.Spread | None = None  # each twin cell's detectable difference, summarised
    rounds: int = 0  # the rounds of the twin's cells
    # The twin against its original by which ran first; None when the results file has no run order.
    position: position_check.PositionEffect | None = None
    # {(program, technique, input set): the twin cell's per-round ratios}, {key: the original's median time}
    ratios: dict = dataclasses.field(default_factory=dict, repr=False)
    times: dict = dataclasses.field(default_factory=dict, repr=False)
    # {table: Power} of each table whose verdicts weighed "same" against the cells' figures (RELATIVE,
    # RATIO, against REF); acted: the table the reader acts on, whose figure detectable and spread are
    tables: dict = dataclasses.field(default_factory=dict)
    acted: str | None = None
    _figures: dict = dataclasses.field(default_factory=dict, repr=False)  # {cut-off: {key: figure}}
    _at: dict = dataclasses.field(default_factory=dict, repr=False)  # {(key, cut-off, threshold): figure_at}
    placement: placement_stats.Summary | None = None  # how far placement moves the run's cells; None: no variants
    # {key: the placement margin of the twin cell's ratio}: no cell tells apart less than its margin
    margins: dict = dataclasses.field(default_factory=dict, repr=False)
    # {instrument: its cells' own floor} where the run's twin cells were timed by more than one
    # (results.INSTRUMENTS), and {key: the instrument of the twin cell}: a cell is judged against the
    # noise of what timed it, not against the whole-program noise of other programs.
    floors: dict = dataclasses.field(default_factory=dict)
    instruments: dict = dataclasses.field(default_factory=dict, repr=False)

    def floor_for(self, key=None, instrument=None):
        """The noise floor that a cell timed by instrument is judged against (the instrument of the twin
        cell key where none is given)."""
        if instrument is None:
            instrument = self.instruments.get(key)
        found = self.floors.get(instrument) if instrument is not None else None
        return found if found is not None else self.floor

    def position_warning(self):
        return self.position.warning(self.twin, self.original) if self.position else None

    def figures(self, cutoff):
        """{key: each twin cell's detectable difference at cutoff} (sensitivity.per_cell), once per cut-off."""
        if cutoff not in self._figures:
            # A difference inside the placement margin is no verdict however precise the timing: each
            # cell's figure is what clears the larger of its floor and its margin with the power asked.
            self._figures[cutoff] = {k: self.figure_at(k, cutoff, self.margins.get(k, 0.0)) for k in self.ratios}
        return self._figures[cutoff]

    def figure_at(self, key, cutoff, margin=0.0):
        """The detectable difference at cutoff of the twin cell key for a comparison that has to clear
        margin besides the cell's floor (sensitivity.per_cell with the larger of the two as its
        threshold), at least margin; None beyond 100 % or without the cell's ratios."""
        threshold = max(self.floor_for(key) or 0.0, margin or 0.0)
        if (key, cutoff, threshold) not in self._at:
            found = (sensitivity.per_cell([self.ratios[key]], threshold, cutoff, test=self.test)[0]
                     if key in self.ratios else None)
            self._at[key, cutoff, threshold] = None if found is None else max(found, margin or 0.0)
        return self._at[key, cutoff, threshold]

    def weigh(self, name, cutoff):
        """The Power of the table name whose verdicts apply cutoff: its cells' figures summarised."""
        found = self.figures(cutoff)
        keys = list(found)
        power_ = Power(name, cutoff, sensitivity.summary([found[k] for k in keys], [self.times[k] for k in keys]),
                       sum(1 for k in keys if found[k] is None or found[k] > power.LIMIT))
        self.tables[name] = power_
        return power_

    def figure(self, key, cutoff):
        """The detectable difference at cutoff of the cell key's twin cell; a cell without one (a row
        that the twin's configuration lacks) takes the table's median. (figure, whether it is known):
        None beyond 100 %."""
        found = self.figures(cutoff)
        if key in found:
            return found[key], True
        spread = sensitivity.summary(list(found.values()))
        return (spread.median if spread else None), spread is not None

    def act_on(self, name):
        """The table name, already weighed, is the one the run's line states."""
        self.acted = name
        spread = self.tables[name].spread
        self.spread, self.detectable = spread, spread.median if spread else None


RELATIVE, RATIO = "relative", "ratio"  # the tables of the configurations' verdicts (FAMILIES), for Power


@dataclasses.dataclass(frozen=True)
class Power:
    """A table's power as its verdicts apply it: the cut-off of its correction, its cells' detectable
    differences at that cut-off, and how many of them exceed power.LIMIT (their "same" gives way)."""
    table: str  # RELATIVE, RATIO or changes.AGAINST_REF
    cutoff: float
    spread: sensitivity.Spread | None
    blind: int  # cells whose figure is above power.LIMIT, or not even 100 %

    def record(self):
        return {"table": self.table, "cutoff": rounded(self.cutoff, 5), "blind": self.blind,
                **(self.spread.record() if self.spread else {})}


@dataclasses.dataclass
class Table:
    runs: tuple  # RunRecord per results file
    columns: list
    rows: list
    stat: str
    baseline: str
    noise: dict = dataclasses.field(default_factory=dict)  # {run number: Noise}
    reference: int = 0  # index of the column the ratios are against
    kinds: tuple = selection.KINDS  # the kinds of figures the reports show
    # {run number: why its verdicts of "same" give way, and what would help (power.text)}, None where none do
    power: dict = dataclasses.field(default_factory=dict)
    reference_note: str | None = None  # why the reference is not the first column, where it is not

    @property
    def reference_label(self):
        return self.columns[self.reference].label if self.columns else ""

    def cells(self):
        for row in self.rows:
            for column, cell in zip(self.columns, row.cells):
                yield row, column, cell

    def verdict_counts(self):
        """{family: its verdicts} of the families of verdicts with any (FAMILIES)."""
        return verdict_counts(self)


def merge_orders(sequences):
    """One order that keeps the order of every sequence: a new item goes after its predecessor, or
    when it comes first, before the first of its successors already placed (last if none is)."""
    merged = []
    for sequence in sequences:
        for i, item in enumerate(sequence):
            if item in merged:
                continue
            if i > 0:
                merged.insert(merged.index(sequence[i - 1]) + 1, item)
                continue
            successor = next((x for x in sequence[1:] if x in merged), None)
            merged.insert(len(merged) if successor is None else merged.index(successor), item)
    return merged


def run_name(run, runs):
    """What a run's column labels start with: its --label; else, among several files, the host where
    the hosts differ, the file's name otherwise; nothing for a lone run without a label. So a label
    does not depend on how many files are merged."""
    label = run.results.label
    if label and label.strip():
        return label.strip()
    if len(runs) < 2:
        return ""
    if len({r.results.machine.host or "" for r in runs}) > 1:
        return run.results.machine.host or ""
    stem = os.path.basename(run.path.removesuffix(" (not written)"))
    return stem[:-len(".json")] if stem.endswith(".json") else stem


def _labels(runs):
    """[(run number, run, configuration)] and their unique column labels."""
    pairs = [(number, run, c) for number, run in enumerate(runs, 1) for c in run.results.configurations]
    names = [run_name(run, runs) for run in runs]
    labels = [f"{names[number - 1]} {c.name}".strip() for number, _, c in pairs]
    counts = collections.Counter(labels)
    seen = collections.Counter()
    unique = []
    for label in labels:
        if counts[label] > 1:
            seen[label] += 1
            label = f"{label} #{seen[label]}"
        unique.append(label)
    return pairs, unique


def build(runs, stat="min", baseline="sprintf", reference=None, kinds=selection.KINDS, chosen=filters.Filter()):
    """runs: Run objects in the order given by the user; reference: the label of the column the
    ratios are against, None for the first; kinds: what the reports show; chosen: the rows shown. The
    run's own figures (its noise, the checks of the twin) come from all its rows, the table's verdicts
    are corrected over the rows shown."""
    if stat not in summary.STATS:
        raise UsageError(f"unknown statistic {stat!r} (choose {', '.join(summary.STATS)})")
    pairs, labels = _labels(runs)
    ref = selection.reference_index(reference, labels)
    columns = [Column(label, number, c, run.results.counts_note(c.twin_of or c.name),
                      {p: m for (_, p), m in run.results.count_failures(c.twin_of or c.name).items()})
               for (number, run, c), label in zip(pairs, labels)]
    measured = {number: run.results.measurements for number, run in enumerate(runs, 1)}
    values = {}
    placements = _Placements()
    count_values = {}
    instruments = {}
    callee_values = {}
    orders = collections.defaultdict(list)
    sets = collections.defaultdict(set)
    for index, (number, _, c) in enumerate(pairs):
        techniques = collections.defaultdict(list)
        for m in measured[number]:
            if m.configuration != c.name:
                continue
            values[index, m.program, m.technique, m.input_set] = m.values_ns
            instruments[index, m.program, m.technique, m.input_set] = m.instrument
            placements[index, m.program, m.technique, m.input_set] = placement_stats.of(m.placement_offsets)
            if m.placement_pairs:
                placements.pairs[index, m.program, m.technique, m.input_set] = m.placement_pairs
            placements.names[index] = m.configuration
            if m.counts:
                count_values[index, m.program, m.technique, m.input_set] = dict(m.counts)
            if m.callees:
                callee_values[index, m.program, m.technique, m.input_set] = dict(m.callees)
            if m.technique not in techniques[m.program]:
                techniques[m.program].append(m.technique)
            sets[m.program].add(m.input_set)
        for program, order in techniques.items():
            orders[program].append(order)
    ref, reference_note = _measured_reference(ref, reference, columns, values)
    programs = sorted(orders, key=lambda p: (PROGRAMS.index(p) if p in PROGRAMS else len(PROGRAMS), p))
    if values and not any(baseline in order for p in programs for order in orders[p]):
        raise FilterError(f"baseline technique {baseline!r} is in none of the results")

    summaries = {key: summary.summarise(v) for key, v in values.items()}
    # A twin has no counts of its own: they are its original's.
    for index, column in enumerate(columns):
        if column.twin_of:
            original = _original(columns, index)
            if original is not None:
                for found in (count_values, callee_values):
                    for (i, *rest), v in list(found.items()):
                        if i == original:
                            found[(index, *rest)] = v

    def headline(index, program, technique, input_set):
        s = summaries.get((index, program, technique, input_set))
        return s.headline(stat) if s else None

    keys = [(program, technique, input_set) for program in programs
            for technique in merge_orders(orders[program]) for input_set in sorted(sets[program])]
    noise = _noise(columns, values, keys, placements, instruments)

    rows = []
    for program, technique, input_set in keys:
        cells = []
        for index, column in enumerate(columns):
            key = (index, program, technique, input_set)
            if key not in values:
                cells.append(Cell(None, None, None, None, None, counts=count_values.get(key),
                                  callees=callee_values.get(key)))
                continue
            value = headline(*key)
            floor = noise[column.run].floor_for(instrument=instruments[key]) if column.run in noise else None
            floor = floor or 0.0
            test = noise[column.run].test if column.run in noise else paired.SIGN
            base_key = (index, program, baseline, input_set)
            base = values.get(base_key)
            relative = (paired.compare(values[key], base, floor, test=test,
                                       placement=_margin(placements, key, base_key)) if base is not None else None)
            ratio_comparison = None
            if columns[ref].run == column.run:
                ref_key = (ref, program, technique, input_set)
                against = values.get(ref_key)
                ratio_comparison = (paired.compare(values[key], against, floor, test=test,
                                                   placement=_margin(placements, key, ref_key))
                                    if against is not None else None)
                ratio = ratio_comparison.median if ratio_comparison else None
            else:
                ratio = summary.ratio(value, headline(ref, program, technique, input_set))
            original = _original(columns, index) if column.twin_of else None
            original_key = (original, program, technique, input_set)
            against = values.get(original_key)
            twin = (paired.compare(values[key], against, floor, test=test,
                                   placement=_margin(placements, key, original_key)) if against is not None else None)
            cells.append(Cell(values[key], summaries[key], value, relative.median if relative else None,
                              ratio, relative, ratio_comparison, count_values.get(key), twin,
                              callee_values.get(key), placements.get(key), instruments[key]))
        rows.append(Row(program, technique, input_set, cells))
    records = tuple(RunRecord.of(run.path, run.results) for run in runs)
    result = Table(records, columns, rows, stat, baseline, noise, ref, tuple(kinds), reference_note=reference_note)
    _checks(result, values, keys, placements)
    _twin_same(result)
    if chosen.active:
        result.rows = [r for r in rows if chosen.keeps(r.program, r.technique)]
    _weigh(result, _table_wide(result))
    _powered(result)
    result.power = {number: _power_text(record, noise.get(number)) for number, record in enumerate(records, 1)}
    return result


def _measured_reference(ref, reference, columns, values):
    """The reference column and why it is not the one asked for: without --reference the first column
    is the reference, unless it has no value at all (its every run failed), when the first column with
    values takes its place, so that the comparison pairs measured columns."""
    measured = {index for (index, *_), v in values.items() if any(x is not None for x in v)}
    if reference is not None or ref in measured or not measured:
        return ref, None
    first = next((i for i, c in enumerate(columns) if i in measured and not c.twin_of), None)
    if first is None:
        return ref, None
    return first, (f"{columns[ref].label} has no measurements, so the configurations are compared with "
                   f"{columns[first].label}, the first measured")


def _power_text(record, noise):
    """The noise line's sentence of why a run's verdicts of "same" give way (power.reason), or of the
    cells of the table the reader acts on whose own figure is above the bar (power.blind_text); None
    where none do. What would help comes from the seconds the run measured."""
    seconds = record.measurement_seconds or record.budget_seconds
    if noise is None:
        rounds = record.rounds_done if record.partial else record.repetitions
        return power.text(power.reason(rounds, False, None), rounds, seconds)
    why = power.reason(noise.rounds, True, noise.detectable, test=noise.test)
    if why is None and noise.acted in noise.tables:
        acted = noise.tables[noise.acted]
        figures = noise.figures(acted.cutoff).values()
        blind = [f for f in figures if f is None or f > power.LIMIT]
        return power.blind_text(acted.blind, len(figures), TABLE_NAMES.get(noise.acted, noise.acted),
                                sensitivity.summary(blind).median if blind else None, seconds)
    return power.text(why, noise.rounds, seconds, noise.detectable, test=noise.test)


# How the noise line names the table whose figure it states.
TABLE_NAMES = {RELATIVE: "the table against the baseline technique", RATIO: "the table against the reference "
               "column", changes.AGAINST_REF: "the change table (against REF)"}


def _original(columns, index):
    """The column that a twin column repeats, in the same run."""
    twin = columns[index]
    return next((i for i, c in enumerate(columns) if c.run == twin.run and c.name == twin.twin_of), None)


class _Placements(dict):
    """{(column index, program, technique, input set): placement_stats.Placement or None} of each side,
    with the paired ratios of the cells timed in-process (pairs: {key: Measurement.placement_pairs}) and
    the configuration name of each column index (names)."""

    def __init__(self):
        super().__init__()
        self.pairs, self.names = {}, {}


def _margin(placements, a, b):
    """The placement margin of the ratio of cell a to cell b: from their paired ratios where they ran
    in the same runs over the variants (placement_stats.of_pair), else their sides' margins added
    (placement_stats.margin); 0 where neither side ran placement variants."""
    pairs, names = placements.pairs, placements.names
    if a in pairs or b in pairs:
        both = placement_stats.of_pair(pairs.get(a), names.get(a[0]), pairs.get(b), names.get(b[0]))
        if both is not None:
            return both.margin
    return placement_stats.margin(placements.get(a), placements.get(b))


def _noise(columns, values, keys, placements, instruments=None):
    """{run number: Noise} for each run with a twin: the twin against its original, cell by cell, and
    how far placement moves the run's cells; where instruments ({cell key: instrument}) says that more
    than one timed the twin's cells, each one's floor too."""
    noise = {}
    for index, column in enumerate(columns):
        original = _original(columns, index) if column.twin_of else None
        if original is None or column.run in noise:
            continue
        pairs = [(values[index, k[0], k[1], k[2]], values[original, k[0], k[1], k[2]]) for k in keys
                 if (index, *k) in values and (original, *k) in values]
        test = sensitivity.choose([paired.ratios(a, b) for a, b in pairs])
        medians_of = [paired.compare(a, b, test=test).median for a, b in pairs]
        medians = [m for m in medians_of if m is not None]
        floor = paired.noise_floor(medians)
        verdicts = [paired.compare(a, b, floor or 0.0, test=test) for a, b in pairs]
        verdicts = [v for v in verdicts if v.verdict]
        keyed = [k for k in keys if (index, *k) in values and (original, *k) in values]
        timed_by = {k: (instruments or {}).get((index, *k)) for k in keyed}
        floors = {}
        if len(set(timed_by.values())) > 1:
            for instrument in set(timed_by.values()):
                floors[instrument] = paired.noise_floor(
                    [m for k, m in zip(keyed, medians_of) if timed_by[k] == instrument and m is not None])
        noise[column.run] = Noise(column.label, columns[original].label, floor,
                                  max((paired.deviation(m) for m in medians), default=None), len(verdicts),
                                  sum(1 for v in verdicts if v.verdict == paired.SAME), test=test,
                                  rounds=max((len(a) for a, _ in pairs), default=0),
                                  ratios={k: paired.ratios(a, b) for k, (a, b) in zip(keyed, pairs)},
                                  times={k: statistics.median([v for v in b if v is not None] or [0.0])
                                         for k, (_, b) in zip(keyed, pairs)},
                                  placement=placement_stats.summary(
                                      [p for (i, *_), p in placements.items() if columns[i].run == column.run]),
                                  margins={k: _margin(placements, (index, *k), (original, *k)) for k in keyed},
                                  floors=floors, instruments=timed_by if floors else {})
    return noise


# The families of verdicts that share one table-wide error rate, a table of the report each:
# {name: (the cells' attribute, of the twin columns or of the others)}.
FAMILIES = {"relative": ("relative_comparison", False), "ratio": ("ratio_comparison", False),
            "twin": ("twin_comparison", True)}


def ref_pair(table, index):
    """Whether column index and the reference column are a configuration and its REF build in one run
    (gcc and gcc@main): a pair that the change table compares (changes.against_ref), so that its
    comparison, not one of the table's own, is the cell's (adopt_pairs)."""
    a, b = table.columns[index], table.columns[table.reference]
    if index == table.reference or a.run != b.run or a.twin_of or b.twin_of:
        return False
    return a.configuration.ref_of == b.name or b.configuration.ref_of == a.name


def adopt_pairs(table, compared):
    """Gives the cells of each column that forms a REF pair with the reference column (ref_pair) the
    change table's comparison of the same row (compared: changes.Compared), seen from the REF build's
    side where the REF build is the column: one comparison of a pair, whichever table shows it."""
    rows = {(c.before, c.after, c.program, c.technique, c.input_set): c for c in compared
            if c.comparison is not None}
    ref = table.columns[table.reference].label if table.columns else None
    pairs = [i for i in range(len(table.columns)) if ref_pair(table, i)]
    for row in table.rows:
        for index in pairs:
            label = table.columns[index].label
            same_way = rows.get((ref, label, row.program, row.technique, row.input_set))
            other_way = rows.get((label, ref, row.program, row.technique, row.input_set))
            c = same_way.comparison if same_way else changes.mirrored(other_way.comparison) if other_way else None
            cell = row.cells[index]
            if cell.values is not None:
                cell.ratio_comparison, cell.ratio = c, c.median if c else None


def _members(table, attribute, twins):
    """The comparisons of one kind, of the twin columns or of the others; a cell against itself (the
    baseline technique, the reference column) is no verdict, nor is a REF pair's cell, whose verdict is
    the change table's (adopt_pairs)."""
    found = []
    for row in table.rows:
        for index, cell in enumerate(row.cells):
            c = getattr(cell, attribute)
            itself = (attribute == "relative_comparison" and row.technique == table.baseline
                      or attribute == "ratio_comparison" and (index == table.reference or ref_pair(table, index)))
            if bool(table.columns[index].twin_of) == twins and c is not None and c.verdict is not None \
                    and not itself:
                found.append((row, index, c))
    return found


def family(table, name):
    """[(row, column index, comparison)] of the verdicts of one family (FAMILIES)."""
    return _members(table, *FAMILIES[name])


def verdict_counts(table):
    """{family: its verdicts} of the families with any."""
    counts = {name: len(family(table, name)) for name in FAMILIES}
    return {name: n for name, n in counts.items() if n}


def _floor(table, index):
    run = table.columns[index].run
    return (table.noise[run].floor if run in table.noise else None) or 0.0


def _judged(table, members):
    """[(row, column index, comparison judged on its q-value)] of a family's members, the q-values
    Benjamini-Hochberg's over the members (correction.py)."""
    qs = correction.adjust([c.p for _, _, c in members])
    return [(row, index, dataclasses.replace(c, q=q, verdict=paired.judge(c.median, q,
                                                                          max(_floor(table, index), c.placement))))
            for (row, index, c), q in zip(members, qs)]


def _table_wide(table):
    """Each family's verdicts over the table's rows judged on the q-values of the family. The twin
    columns' own comparisons against the baseline and the reference are families apart, so that they
    do not move the configurations' verdicts. Returns {RELATIVE or RATIO: the cut-off its correction
    applied (correction.cutoff)} of the configurations' families with verdicts."""
    groups = [(a, _members(table, a, twins)) for a, twins in FAMILIES.values()]
    groups += [(a, _members(table, a, True)) for a in ("relative_comparison", "ratio_comparison")]
    for attribute, members in groups:
        for row, index, c in _judged(table, members):
            setattr(row.cells[index], attribute, c)
    cutoffs = {}
    for name in (RELATIVE, RATIO):
        members = family(table, name)
        if members:
            cutoffs[name] = correction.cutoff([c.p for _, _, c in members])
    return cutoffs


def _weigh(table, cutoffs):
    """Each run's twin weighs the tables of its verdicts at their cut-offs; the run's line states the
    table that compares configurations, else that of the techniques (changes against REF take over
    where the run has them: act_on)."""
    for run, noise in table.noise.items():
        own = {name for name in cutoffs for _, index, _ in family(table, name) if table.columns[index].run == run}
        for name in (RELATIVE, RATIO):
            if name in own:
                noise.weigh(name, cutoffs[name])
        if noise.tables:
            noise.act_on(RATIO if RATIO in noise.tables else RELATIVE)
        elif noise.ratios:  # no verdict beside the twin's: the figure at the uncorrected level
            noise.weigh(RELATIVE, paired.ALPHA)
            noise.act_on(RELATIVE)


def act_on(table, found):
    """Where a run has a change table against REF (found: changes.Table), that is the table its reader
    acts on: the run's line states its figure, and its power text follows it."""
    for t in found:
        noise = table.noise.get(t.run)
        if t.kind == changes.AGAINST_REF and noise is not None and t.ref_power is not None:
            noise.tables[t.ref_power.table] = t.ref_power
            noise.act_on(t.ref_power.table)
            table.power[t.run] = _power_text(table.runs[t.run - 1], noise)


def _twin_same(table):
    """Each run's twin cells with the verdict "same", over all its rows, before any filter."""
    judged = _judged(table, family(table, "twin"))
    for run, noise in table.noise.items():
        noise.same = sum(1 for _, index, c in judged if table.columns[index].run == run and c.verdict == paired.SAME)


def _checks(table, values, keys, placements):
    """The held-out noise check and the position-effect check of each run with a twin."""
    columns = table.columns
    for index, column in enumerate(columns):
        original = _original(columns, index) if column.twin_of else None
        noise = table.noise.get(column.run)
        if original is None or noise is None or noise.twin != column.label:
            continue
        pairs = [k for k in keys if (index, *k) in values and (original, *k) in values]
        cells = [(values[(index, *k)], values[(original, *k)]) for k in pairs]
        run = table.runs[column.run - 1]
        rounds = max((len(a) for a, _ in cells), default=0)
        half_of = held_out_check.halves(rounds, run_order.cycle_length(_scheduled(run)))
        margins = [_margin(placements, (index, *k), (original, *k)) for k in pairs]
        noise.held_out = held_out_check.held_out(cells, half_of, test=noise.test, margins=margins) if cells else None
        if run.orders:
            where = run_order.positions(run.orders)
            none = [None] * len(run.orders)
            noise.position = position_check.check([paired.round_ratios(a, b) for a, b in cells],
                                                  where.get(column.name, none), where.get(column.twin_of, none))


def weighed(comparison, noise, key, table_name):
    """A comparison of the table table_name judged "same", weighed against the cell's own detectable
    difference at the table's cut-off (Noise.figure of its twin cell): "same" where that is within
    power.LIMIT, else the reason (power.verdict), the figure kept as sees. Other verdicts stand."""
    if comparison is None or comparison.verdict != paired.SAME:
        return comparison
    if noise is None or table_name not in noise.tables:
        return dataclasses.replace(comparison, verdict=power.verdict(comparison, noise is not None, None))
    figure, _ = noise.figure(key, noise.tables[table_name].cutoff)
    return dataclasses.replace(comparison, verdict=power.verdict(comparison, True, figure), sees=figure)


def _powered(table):
    """Where a cell cannot tell apart a difference the size of power.LIMIT at its table's cut-off (too
    few rounds, no twin, its own detectable difference above the limit), its verdict of "same" says why
    instead; "faster" and "slower" stand."""
    for row in table.rows:
        key = (row.program, row.technique, row.input_set)
        for index, cell in enumerate(row.cells):
            column = table.columns[index]
            if column.twin_of:
                continue
            noise = table.noise.get(column.run)
            for attribute, itself, name in (("relative_comparison", row.technique == table.baseline, RELATIVE),
                                            ("ratio_comparison", index == table.reference, RATIO)):
                c = getattr(cell, attribute)
                if c is not None and c.verdict == paired.SAME and not itself:
                    setattr(cell, attribute, weighed(c, noise, key, name))


def _scheduled(run):
    """The configurations the rounds' order cycled over: those of the recorded orders (the ones that
    passed calibration), else every configuration of the run."""
    if run.orders:
        return len({name for order in run.orders for name in order})
    return len(run.configurations)
