"""One table from one or more results files: a row per (program, technique, input set), a column per
(machine, configuration). The output formats all render this."""
from __future__ import annotations

import collections
import dataclasses
import os

from strbench import PROGRAMS
from strbench.stats import correction, paired, sensitivity, summary as stats
from strbench.data import metrics
from strbench.analysis import selection
from strbench.stats import noise as held_out_check
from strbench.stats import order as run_order
from strbench.stats import position as position_check
from strbench.data.results import FIELDS, Results
from strbench.errors import FilterError, UsageError

# The fields of a cell's counts, as in results files (metrics.COUNTS).
COUNT_METRICS = metrics.COUNT_FIELDS


@dataclasses.dataclass
class Column:
    label: str
    run: int  # 1-based position of the results file
    configuration: dict  # its entry in the results file's "configurations"
    results: Results

    @property
    def name(self):
        return self.configuration["name"]

    @property
    def twin_of(self):
        return self.configuration.get("twin_of")

    def counts_note(self):
        """Why this column has no counts ("off", "unavailable: <reason>"), or None when it has them."""
        section = self.results.counts
        if section is None:
            return "off" if self.results.counts_recorded else "not recorded"
        entry = section["configurations"].get(self.twin_of or self.name)
        if entry is None:
            return "not recorded"
        if entry["status"] != "measured":
            return entry.get("reason") or entry["status"]
        return None


@dataclasses.dataclass
class Cell:
    values: list | None  # ns per line of each repetition; None: no such row in this configuration
    summary: stats.Summary | None
    headline: float | None
    relative: float | None  # against the baseline technique in the same column
    ratio: float | None  # against the same row of the reference column
    # The paired comparisons behind relative and ratio; ratio's is None across results files, where
    # no two runs were neighbours.
    relative_comparison: paired.Comparison | None = None
    ratio_comparison: paired.Comparison | None = None
    counts: dict | None = None  # {metric: per line} from callgrind
    twin_comparison: paired.Comparison | None = None  # a twin column: against the column it repeats


@dataclasses.dataclass
class Row:
    program: str
    technique: str
    input_set: int
    cells: list


@dataclasses.dataclass
class Run:
    """One results file of the table; what renderers read of it are its attributes (run.count,
    run.warnings, run.failures(), ..., those of results.Results)."""
    path: str
    results: Results  # a dict is validated into one

    def __post_init__(self):
        if not isinstance(self.results, Results):
            self.results = Results(self.results, self.path)

    def __getattr__(self, name):
        if name in FIELDS or name in ("warnings", "failures", "counts_recorded"):
            return getattr(self.__dict__["results"], name)
        raise AttributeError(name)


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
    # The twin against its original by which ran first; None when the results file has no run order.
    position: position_check.PositionEffect | None = None

    def position_warning(self):
        return self.position.warning(self.twin, self.original) if self.position else None


@dataclasses.dataclass
class Table:
    runs: list
    columns: list
    rows: list
    stat: str
    baseline: str
    noise: dict = dataclasses.field(default_factory=dict)  # {run number: Noise}
    reference: int = 0  # index of the column the ratios are against
    kinds: tuple = selection.KINDS  # the kinds of figures the reports show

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
    label = run.results.get("label")
    if isinstance(label, str) and label.strip():
        return label.strip()
    if len(runs) < 2:
        return ""
    if len({r.context.get("host", "") for r in runs}) > 1:
        return run.context.get("host", "")
    stem = os.path.basename(run.path.removesuffix(" (not written)"))
    return stem[:-len(".json")] if stem.endswith(".json") else stem


def _labels(runs):
    """[(run number, run, configuration)] and their unique column labels."""
    pairs = [(number, run, c) for number, run in enumerate(runs, 1) for c in run.configurations]
    names = [run_name(run, runs) for run in runs]
    labels = [f"{names[number - 1]} {c['name']}".strip() for number, _, c in pairs]
    counts = collections.Counter(labels)
    seen = collections.Counter()
    unique = []
    for label in labels:
        if counts[label] > 1:
            seen[label] += 1
            label = f"{label} #{seen[label]}"
        unique.append(label)
    return pairs, unique


def build(runs, stat="min", baseline="sprintf", reference=None, kinds=selection.KINDS):
    """runs: Run objects in the order given by the user; reference: the label of the column the
    ratios are against, None for the first; kinds: what the reports show."""
    if stat not in stats.STATS:
        raise UsageError(f"unknown statistic {stat!r} (choose {', '.join(stats.STATS)})")
    pairs, labels = _labels(runs)
    ref = selection.reference_index(reference, labels)
    columns = [Column(label, number, c, run.results) for (number, run, c), label in zip(pairs, labels)]
    values = {}
    orders = collections.defaultdict(list)
    sets = collections.defaultdict(set)
    for index, (_, run, c) in enumerate(pairs):
        techniques = collections.defaultdict(list)
        for m in run.measurements:
            if m["configuration"] != c["name"]:
                continue
            values[index, m["program"], m["technique"], m["input_set"]] = m["values_ns"]
            if m["technique"] not in techniques[m["program"]]:
                techniques[m["program"]].append(m["technique"])
            sets[m["program"]].add(m["input_set"])
        for program, order in techniques.items():
            orders[program].append(order)
    programs = sorted(orders, key=lambda p: (PROGRAMS.index(p) if p in PROGRAMS else len(PROGRAMS), p))
    if values and not any(baseline in order for p in programs for order in orders[p]):
        raise FilterError(f"baseline technique {baseline!r} is in none of the results")

    summaries = {key: stats.summarise(v) for key, v in values.items()}
    count_values = {}
    for index, (_, run, c) in enumerate(pairs):
        for m in run.measurements:
            if m["configuration"] == c["name"] and any(m.get(f) is not None for f in COUNT_METRICS):
                count_values[index, m["program"], m["technique"], m["input_set"]] = {
                    f: m.get(f) for f in COUNT_METRICS}
    # A twin has no counts of its own: they are its original's.
    for index, column in enumerate(columns):
        if column.twin_of:
            original = _original(columns, index)
            if original is not None:
                for (i, *rest), v in list(count_values.items()):
                    if i == original:
                        count_values[(index, *rest)] = v

    def headline(index, program, technique, input_set):
        s = summaries.get((index, program, technique, input_set))
        return s.headline(stat) if s else None

    keys = [(program, technique, input_set) for program in programs
            for technique in merge_orders(orders[program]) for input_set in sorted(sets[program])]
    noise = _noise(columns, values, keys)

    rows = []
    for program, technique, input_set in keys:
        cells = []
        for index, column in enumerate(columns):
            key = (index, program, technique, input_set)
            if key not in values:
                cells.append(Cell(None, None, None, None, None, counts=count_values.get(key)))
                continue
            value = headline(*key)
            floor = noise[column.run].floor if column.run in noise else None
            floor = floor or 0.0
            base = values.get((index, program, baseline, input_set))
            relative = paired.compare(values[key], base, floor) if base is not None else None
            ratio_comparison = None
            if columns[ref].run == column.run:
                against = values.get((ref, program, technique, input_set))
                ratio_comparison = paired.compare(values[key], against, floor) if against is not None else None
                ratio = ratio_comparison.median if ratio_comparison else None
            else:
                ratio = stats.ratio(value, headline(ref, program, technique, input_set))
            original = _original(columns, index) if column.twin_of else None
            against = values.get((original, program, technique, input_set))
            twin = paired.compare(values[key], against, floor) if against is not None else None
            cells.append(Cell(values[key], summaries[key], value, relative.median if relative else None,
                              ratio, relative, ratio_comparison, count_values.get(key), twin))
        rows.append(Row(program, technique, input_set, cells))
    result = Table(runs, columns, rows, stat, baseline, noise, ref, tuple(kinds))
    _table_wide(result)
    _checks(result, values, keys)
    return result


def _original(columns, index):
    """The column that a twin column repeats, in the same run."""
    twin = columns[index]
    return next((i for i, c in enumerate(columns) if c.run == twin.run and c.name == twin.twin_of), None)


def _noise(columns, values, keys):
    """{run number: Noise} for each run with a twin: the twin against its original, cell by cell."""
    noise = {}
    for index, column in enumerate(columns):
        original = _original(columns, index) if column.twin_of else None
        if original is None or column.run in noise:
            continue
        medians = []
        for program, technique, input_set in keys:
            a = values.get((index, program, technique, input_set))
            b = values.get((original, program, technique, input_set))
            if a is not None and b is not None:
                medians.append(paired.compare(a, b).median)
        medians = [m for m in medians if m is not None]
        floor = paired.noise_floor(medians)
        verdicts = [paired.compare(values[index, k[0], k[1], k[2]], values[original, k[0], k[1], k[2]], floor or 0.0)
                    for k in keys if (index, *k) in values and (original, *k) in values]
        verdicts = [v for v in verdicts if v.verdict]
        noise[column.run] = Noise(column.label, columns[original].label, floor,
                                  max((paired.deviation(m) for m in medians), default=None), len(verdicts),
                                  sum(1 for v in verdicts if v.verdict == paired.SAME))
    return noise


# The families of verdicts that share one table-wide error rate, a table of the report each:
# {name: (the cells' attribute, of the twin columns or of the others)}.
FAMILIES = {"relative": ("relative_comparison", False), "ratio": ("ratio_comparison", False),
            "twin": ("twin_comparison", True)}


def _members(table, attribute, twins):
    """The comparisons of one kind, of the twin columns or of the others; a cell against itself (the
    baseline technique, the reference column) is no verdict."""
    found = []
    for row in table.rows:
        for index, cell in enumerate(row.cells):
            c = getattr(cell, attribute)
            itself = (attribute == "relative_comparison" and row.technique == table.baseline
                      or attribute == "ratio_comparison" and index == table.reference)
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


def _table_wide(table):
    """Each family's verdicts judged on Benjamini-Hochberg's q-values over the family (correction.py).
    The twin columns' own comparisons against the baseline and the reference are families apart, so
    that they do not move the configurations' verdicts."""
    groups = [(a, _members(table, a, twins)) for a, twins in FAMILIES.values()]
    groups += [(a, _members(table, a, True)) for a in ("relative_comparison", "ratio_comparison")]
    for attribute, members in groups:
        qs = correction.adjust([c.p for _, _, c in members])
        for (row, index, c), q in zip(members, qs):
            run = table.columns[index].run
            floor = (table.noise[run].floor if run in table.noise else None) or 0.0
            setattr(row.cells[index], attribute, dataclasses.replace(c, q=q, verdict=paired.judge(c.median, q, floor)))
    for run, noise in table.noise.items():
        noise.same = sum(1 for _, index, c in family(table, "twin")
                         if table.columns[index].run == run and c.verdict == paired.SAME)


def _per_round(values, references):
    """The ratio of each round, None where one of the two has no value."""
    return [v / r if v is not None and r is not None and v > 0 and r > 0 else None
            for v, r in zip(values, references)]


def _checks(table, values, keys):
    """The held-out noise check, the smallest detectable difference and the position-effect check of
    each run with a twin."""
    columns = table.columns
    cutoffs = {}
    for name in ("ratio", "relative"):
        for _, index, c in family(table, name):
            cutoffs.setdefault((name, columns[index].run), []).append(c.p)
    for index, column in enumerate(columns):
        original = _original(columns, index) if column.twin_of else None
        noise = table.noise.get(column.run)
        if original is None or noise is None or noise.twin != column.label:
            continue
        cells = [(values[index, k[0], k[1], k[2]], values[original, k[0], k[1], k[2]]) for k in keys
                 if (index, *k) in values and (original, *k) in values]
        results = column.results
        rounds = max((len(a) for a, _ in cells), default=0)
        half_of = held_out_check.halves(rounds, run_order.cycle_length(len(results["configurations"])))
        noise.held_out = held_out_check.held_out(cells, half_of) if cells else None
        # The cut-off of the table that compares configurations, else that of the techniques.
        ps = cutoffs.get(("ratio", column.run)) or cutoffs.get(("relative", column.run)) or []
        noise.detectable = sensitivity.detectable([paired.ratios(a, b) for a, b in cells], noise.floor or 0.0,
                                                  correction.cutoff(ps))
        orders = results.orders
        if orders:
            where = run_order.positions(orders)
            none = [None] * len(orders)
            noise.position = position_check.check([_per_round(a, b) for a, b in cells],
                                                  where.get(column.name, none), where.get(column.twin_of, none))
