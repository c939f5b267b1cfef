"""--fail-on RULES: the regressions that fail a run or a report for CI (the caller exits with status 3).

A rule is METRIC:+LIMIT for a count, LIMIT absolute or in per cent of the value compared with:
instructions:+1% breaks where the instructions per line grew by more than 1 %, allocations:+0 where they
grew at all. A count rule also breaks where a compared cell lacks the figure on a side, because counting
failed or the configuration cannot be counted, unless it ends with :allow-missing; a run made with
--counts off has no figures to judge. slower:N% breaks where the time's verdict is "slower" with a ratio
of 1 + N/100 or more. Rules come comma-separated or in repeated options."""
from __future__ import annotations

import dataclasses
import re

from strbench.data import metrics
from strbench.errors import FailOnError

SLOWER = "slower"
EPSILON = 1e-9  # counts per line are averages: a float that equals the limit does not exceed it
_COUNT_LIMIT = re.compile(r"\+(\d+(?:\.\d+)?)(%?)")
_SLOWER_LIMIT = re.compile(r"\+?(\d+(?:\.\d+)?)%")
ALLOW_MISSING = "allow-missing"  # the option of a count rule that lets cells without the figure pass


@dataclasses.dataclass(frozen=True)
class Rule:
    text: str  # as written
    metric: str  # a count metric, or "slower"
    limit: float
    percent: bool
    allow_missing: bool = False

    def broken_by(self, cell):
        """The figure that breaks the rule in cell, as text, or None."""
        if self.metric == SLOWER:
            if cell.verdict != SLOWER or cell.ratio is None or (cell.ratio - 1.0) * 100.0 < self.limit - EPSILON:
                return None
            interval = f" ({cell.low:.2f}-{cell.high:.2f})" if cell.low is not None and cell.high is not None else ""
            return f"{cell.ratio:.2f}{interval} slower"
        change = cell.changes.get(self.metric)
        delta = change.difference if change is not None else None
        if delta is None:
            where = cell.missing.get(self.metric)
            return None if where is None or self.allow_missing else f"no {self.metric} for {where}"
        if self.percent:
            if delta <= EPSILON:
                return None
            if change.percent is not None and change.percent <= self.limit + EPSILON:
                return None
        elif delta <= self.limit + EPSILON:
            return None
        relative = f", {change.percent:+.1f} %" if change.percent is not None else ""
        return f"{self.metric} {change.before:g} -> {change.after:g} ({delta:+g}{relative})"


@dataclasses.dataclass(frozen=True)
class Change:
    """A count per line on the two sides of a comparison; None where a side has none. Its difference
    and its percentage of the side before are worked out here once, for the report, the exports and the
    rules."""
    before: float | None
    after: float | None

    @property
    def difference(self):
        """after - before, None where a side has none."""
        return None if self.before is None or self.after is None else self.after - self.before

    @property
    def percent(self):
        """The difference in per cent of before, None where there is none or before is not above 0."""
        difference = self.difference
        return None if difference is None or not self.before > 0 else difference / self.before * 100.0


@dataclasses.dataclass(frozen=True)
class Cell:
    """One compared cell: label is the column (gcc, gcc against gcc@main, ...)."""
    label: str
    program: str
    technique: str
    input_set: int | None
    changes: dict  # {metric: Change}
    ratio: float | None = None  # time, compared against the other side
    low: float | None = None
    high: float | None = None
    verdict: str | None = None
    # {metric: "SIDE: why it has no figure"} where a side lacks a count that was asked for (not --counts off)
    missing: dict = dataclasses.field(default_factory=dict)


@dataclasses.dataclass(frozen=True)
class Breach:
    rule: Rule
    cells: list  # [(Cell, the figure that broke the rule)]


def parse(texts, names):
    """The rules of the --fail-on values texts (each comma-separated); names: the known count metric
    names. Raises FailOnError naming the rule."""
    known = list(names) + [SLOWER]
    rules = []
    for text in texts:
        if not text.replace(",", "").strip():  # an empty value (--fail-on "$RULES" without rules) is no rule
            raise FailOnError(f"--fail-on {text!r}: no rule given (for instance instructions:+1% or slower:5%)")
        for item in (part.strip() for part in text.split(",")):
            if not item:
                continue
            metric, colon, limit = item.partition(":")
            metric = metric.strip()
            limit, _, option = limit.partition(":")
            option = option.strip()
            if not colon:
                raise FailOnError(f"--fail-on {item!r}: expected METRIC:+LIMIT, such as instructions:+1%")
            if metric not in known:
                raise FailOnError(f"--fail-on {item!r}: unknown metric {metric!r} (known: {', '.join(known)})")
            if option and (option != ALLOW_MISSING or metric == SLOWER):
                raise FailOnError(f"--fail-on {item!r}: unknown option {option!r} (a count rule takes "
                                  f":{ALLOW_MISSING})")
            pattern = _SLOWER_LIMIT if metric == SLOWER else _COUNT_LIMIT
            match = pattern.fullmatch(limit.strip())
            if not match:
                example = "slower:5%" if metric == SLOWER else f"{metric}:+1% or {metric}:+0"
                raise FailOnError(f"--fail-on {item!r}: malformed limit {limit!r} (for instance {example})")
            percent = metric == SLOWER or match.group(2) == "%"
            rule = Rule(item, metric, float(match.group(1)), percent, option == ALLOW_MISSING)
            if rule not in rules:
                rules.append(rule)
    return rules


def breaches(rules, cells):
    """The broken rules, each with the cells that broke it in the order given, for a "Regressions"
    section; empty when every rule holds."""
    found = []
    for rule in rules:
        broken = [(cell, figure) for cell in cells for figure in [rule.broken_by(cell)] if figure is not None]
        if broken:
            found.append(Breach(rule, broken))
    return found


def reference_cells(table):
    """The Cells of each column against the reference column of a table.Table (twins left out): what
    the rules judge without REF builds or a second results file."""
    if not table.columns:
        return []
    ref = table.columns[table.reference]
    cells = []
    for row in table.rows:
        against = row.cells[table.reference]
        for index, (column, cell) in enumerate(zip(table.columns, row.cells)):
            if index == table.reference or column.twin_of or cell.values is None or against.values is None:
                continue
            before, after = against.counts or {}, cell.counts or {}
            found = {m.name: Change(before.get(m.field), after.get(m.field)) for m in metrics.COUNTS}
            missing = missing_figures(before, after, (ref.label, ref.counts_missing(row.program)),
                                      (column.label, column.counts_missing(row.program)))
            c = cell.ratio_comparison
            cells.append(Cell(f"{column.label} against {ref.label}", row.program, row.technique, row.input_set,
                              found, c.median if c else None, c.low if c else None, c.high if c else None,
                              c.verdict if c else None, missing))
    return cells


OFF = "off"  # results.OFF: counts the user turned off are not missing


def missing_figures(before, after, before_side, after_side):
    """{metric spelling: "SIDE: why"} of the count metrics that a side lacks. before, after: {field:
    per line} of the two sides; *_side: (label, why that side has none, results.missing_reason). A
    side counted with --counts off is not missing anything."""
    if OFF in (before_side[1], after_side[1]):
        return {}
    found = {}
    for m in metrics.COUNTS:
        side = before_side if before.get(m.field) is None else after_side if after.get(m.field) is None else None
        if side is not None:
            found.update((spelling, f"{side[0]}: {side[1]}") for spelling in (m.name, *m.aliases))
    return found
