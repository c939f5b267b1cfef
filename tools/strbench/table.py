"""One table from one or more results files: a row per (program, technique, input set), a column per
(machine, configuration). The output formats all render this."""
from __future__ import annotations

import collections
import dataclasses

from . import PROGRAMS, stats


@dataclasses.dataclass
class Column:
    label: str
    run: int  # 1-based position of the results file
    configuration: dict  # its entry in the results file's "configurations"
    results: dict

    @property
    def name(self):
        return self.configuration["name"]


@dataclasses.dataclass
class Cell:
    values: list | None  # ns per line of each repetition; None: no such row in this configuration
    summary: stats.Summary | None
    headline: float | None
    relative: float | None  # against the baseline technique in the same column
    ratio: float | None  # against the same row of the first column


@dataclasses.dataclass
class Row:
    program: str
    technique: str
    input_set: int
    cells: list


@dataclasses.dataclass
class Run:
    path: str
    results: dict


@dataclasses.dataclass
class Table:
    runs: list
    columns: list
    rows: list
    stat: str
    baseline: str

    def cells(self):
        for row in self.rows:
            for column, cell in zip(self.columns, row.cells):
                yield row, column, cell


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


def _labels(runs):
    """[(run number, run, configuration)] and their unique column labels."""
    pairs = [(number, run, c) for number, run in enumerate(runs, 1) for c in run.results["configurations"]]
    hosts = {run.results["context"].get("host", "") for run in runs}
    labels = [f"{run.results['context'].get('host', '')} {c['name']}" if len(hosts) > 1 else c["name"]
              for _, run, c in pairs]
    counts = collections.Counter(labels)
    seen = collections.Counter()
    unique = []
    for label in labels:
        if counts[label] > 1:
            seen[label] += 1
            label = f"{label} #{seen[label]}"
        unique.append(label)
    return pairs, unique


def build(runs, stat="min", baseline="sprintf"):
    """runs: Run objects in the order given by the user."""
    if stat not in stats.STATS:
        raise ValueError(f"unknown statistic {stat!r} (choose {', '.join(stats.STATS)})")
    pairs, labels = _labels(runs)
    columns = [Column(label, number, c, run.results) for (number, run, c), label in zip(pairs, labels)]
    values = {}
    orders = collections.defaultdict(list)
    sets = collections.defaultdict(set)
    for index, (_, run, c) in enumerate(pairs):
        techniques = collections.defaultdict(list)
        for m in run.results["measurements"]:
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
        raise ValueError(f"baseline technique {baseline!r} is in none of the results")

    summaries = {key: stats.summarise(v) for key, v in values.items()}

    def headline(index, program, technique, input_set):
        s = summaries.get((index, program, technique, input_set))
        return s.headline(stat) if s else None

    rows = []
    for program in programs:
        for technique in merge_orders(orders[program]):
            for input_set in sorted(sets[program]):
                cells = []
                for index in range(len(columns)):
                    key = (index, program, technique, input_set)
                    if key not in values:
                        cells.append(Cell(None, None, None, None, None))
                        continue
                    value = headline(*key)
                    cells.append(Cell(values[key], summaries[key], value,
                                      stats.ratio(value, headline(index, program, baseline, input_set)),
                                      stats.ratio(value, headline(0, program, technique, input_set))))
                rows.append(Row(program, technique, input_set, cells))
    return Table(runs, columns, rows, stat, baseline)
