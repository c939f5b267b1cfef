"""Fixed and per-byte cost of a length sweep: cost = fixed + per_byte * length, fitted to the counts of
each swept length, to the times round by round, and where two techniques' lines cross.

Lines are fitted by least squares on relative residuals (each point weighs 1 / max(|value|, FLOOR)^2),
so the short lines, whose cost is mostly the fixed cost, weigh as much as the long ones. A line's
quality is its largest relative residual, |value - line| / max(|value|, FLOOR).

A count line within TOLERANCE at every length is linear. Otherwise it is tried as two lines, one
before and one after a split between two neighbouring lengths, each fitted on its own (a step is
allowed at the split); a side of one length is a constant through its point. Only splits with at least
three lengths on one side count, so that the split itself is tested: with fewer than four lengths no
bend is placed. The best split has the smallest largest residual; of equally good ones, the simplest
(a side of one length has one free parameter, a longer side two), then the earliest. When it fits
within TOLERANCE, the row bends there: Bend.at is the first length past the split, Bend.after the
last one before it. When no split does, the row is not linear and has no bend.

What a crossing or the cheapest row says stands on the lines' bands at the swept lengths: a time
line's is the 95 % interval of the rounds' lines there, a count line's its value within its largest
residual. Two lines are apart at a length where their bands do not overlap, else tied there. A
crossing is stated at a length only where the lines are apart at the nearest swept lengths on both
sides of it; otherwise what holds is told length by length ("tied up to 128 bytes, then ...").
"""
from __future__ import annotations

import dataclasses
import itertools
import math
import statistics

from strbench.data import metrics
from strbench.stats import paired
from strbench.errors import FitError

# Rows that do not allocate fit their count lines within this share at every length.
TOLERANCE = 0.01
# Below this magnitude (one instruction, one allocation, one ns) a residual is measured in units, so that
# a count of 0 has a defined relative residual.
FLOOR = 1.0
COUNT_METRICS = ("instructions", "estimated_cycles", "allocations")
TIME = "time"
# A largest residual below this is rounding: the line goes through every point.
EXACT = 1e-9
# The name a count goes by on the command line and in the reports, by its field.
_METRIC_NAMES = {m.field: m.name for m in metrics.COUNTS}


def _scale(value):
    return max(abs(value), FLOOR)


def _least_squares(points):
    """(fixed, per_byte) of the weighted least-squares line through [(length, value)]; one distinct
    length gives a constant through the values' weighted mean."""
    ws = [1.0 / _scale(y) ** 2 for _, y in points]
    s = sum(ws)
    sx = sum(w * x for w, (x, _) in zip(ws, points))
    sy = sum(w * y for w, (_, y) in zip(ws, points))
    sxx = sum(w * x * x for w, (x, _) in zip(ws, points))
    sxy = sum(w * x * y for w, (x, y) in zip(ws, points))
    d = s * sxx - sx * sx
    if len({x for x, _ in points}) < 2 or d <= 0.0:
        return sy / s, 0.0
    per_byte = (s * sxy - sx * sy) / d
    return (sy - per_byte * sx) / s, per_byte


def _largest_residual(points, fixed, per_byte):
    return max((abs(y - (fixed + per_byte * x)) / _scale(y) for x, y in points), default=0.0)


def _points(lengths, values):
    """[(length, value)] in order of length, where the value is present."""
    if len(lengths) != len(values):
        raise FitError(f"{len(lengths)} lengths but {len(values)} values")
    for length in lengths:
        if not isinstance(length, (int, float)) or not length >= 0 or math.isinf(length):
            raise FitError(f"not a length: {length!r}")
    return sorted((float(x), float(y)) for x, y in zip(lengths, values) if y is not None)


def _format_length(length):
    return f"{length:.0f}"


def percent(share):
    """0.055 as "5.5 %", two significant digits."""
    return f"{100 * share:.2g} %"


@dataclasses.dataclass(frozen=True)
class Bend:
    after: float  # the last length on the first line
    at: float  # the first length on the second one
    residual: float  # the largest relative residual of the two lines
    first: tuple  # (fixed, per_byte) before the bend
    second: tuple  # and after it


@dataclasses.dataclass(frozen=True)
class CountFit:
    lengths: tuple  # the lengths fitted, in order
    fixed: float
    per_byte: float
    residual: float  # largest relative residual of the one line
    linear: bool | None  # None with two lengths: the line goes through both, nothing to judge
    bend: Bend | None

    def at(self, length):
        return self.fixed + self.per_byte * length

    def band(self, length):
        """The line's value at a length within its largest relative residual."""
        value = self.at(length)
        return value - self.residual * _scale(value), value + self.residual * _scale(value)

    def shape(self):
        """"linear", "bends at 512 bytes", "not linear (off by 4.2 %)" or "2 lengths"."""
        if self.linear is None:
            return f"{len(self.lengths)} lengths"
        if self.linear:
            return "linear"
        if self.bend is not None:
            return f"bends at {_format_length(self.bend.at)} bytes"
        return f"not linear (off by {percent(self.residual)})"


def fit_counts(lengths, values, tolerance=TOLERANCE):
    """One count figure per line (instructions, estimated cycles or allocations) at each length; None
    where it is missing. None when fewer than two lengths have a value."""
    points = _points(lengths, values)
    if len({x for x, _ in points}) < 2:
        return None
    fixed, per_byte = _least_squares(points)
    residual = _largest_residual(points, fixed, per_byte)
    if len(points) < 3:
        return CountFit(tuple(x for x, _ in points), fixed, per_byte, residual, None, None)
    linear = residual <= tolerance
    bend = None if linear else _bend(points, tolerance)
    return CountFit(tuple(x for x, _ in points), fixed, per_byte, residual, linear, bend)


def _bend(points, tolerance):
    """The best split into two lines, when both fit within tolerance (see the module's docstring)."""
    best = None
    for k in range(1, len(points)):
        left, right = points[:k], points[k:]
        if max(len(left), len(right)) < 3 or left[-1][0] == right[0][0]:
            continue
        first, second = _least_squares(left), _least_squares(right)
        residual = max(_largest_residual(left, *first), _largest_residual(right, *second))
        # Of splits as good to within rounding, the one with fewer free parameters, then the earliest.
        key = (round(residual, 9), (1 if len(left) == 1 else 2) + (1 if len(right) == 1 else 2))
        if best is None or key < best[0]:
            best = key, Bend(left[-1][0], right[0][0], residual, first, second)
    return best[1] if best is not None and best[1].residual <= tolerance else None


@dataclasses.dataclass(frozen=True)
class TimeFit:
    """The medians of the per-round lines, each with its order-statistic interval (None with fewer
    rounds than the interval needs)."""
    lengths: tuple
    rounds: int  # rounds fitted
    skipped: int  # rounds left out: a length without a value
    fixed: float
    fixed_interval: tuple | None
    per_byte: float
    per_byte_interval: tuple | None
    residual: float  # the median over the rounds of each round's largest relative residual
    round_fits: tuple = ()  # (fixed, per_byte) of each round fitted

    def at(self, length):
        return self.fixed + self.per_byte * length

    def band(self, length):
        """The 95 % interval of the rounds' lines at a length; None with too few rounds."""
        return paired.median_interval([f + p * length for f, p in self.round_fits])


def round_lines(lengths, values):
    """values: per length, the ns per line of each round (None for none, or None for the whole
    length). Lengths without any value drop out; of the others, a round missing one is left out, so
    that every round's line stands on the same lengths. Returns (lengths, [(fixed, per_byte,
    residual)] per round fitted, rounds left out)."""
    if len(lengths) != len(values):
        raise FitError(f"{len(lengths)} lengths but {len(values)} sets of values")
    _points(lengths, [None] * len(lengths))  # checks the lengths
    kept = sorted((float(x), list(v)) for x, v in zip(lengths, values)
                  if v is not None and any(r is not None for r in v))
    if len({x for x, _ in kept}) < 2:
        return tuple(x for x, _ in kept), [], 0
    lines, skipped = [], 0
    for rounds in itertools.zip_longest(*(v for _, v in kept)):
        if any(r is None for r in rounds):
            skipped += 1
            continue
        points = [(x, float(r)) for (x, _), r in zip(kept, rounds)]
        fixed, per_byte = _least_squares(points)
        lines.append((fixed, per_byte, _largest_residual(points, fixed, per_byte)))
    return tuple(x for x, _ in kept), lines, skipped


def fit_time(lengths, values):
    """The time line from the rounds: each round's values at all lengths fitted on their own, so that
    the machine's drift from round to round stays out of the slope; None without a round to fit."""
    kept, lines, skipped = round_lines(lengths, values)
    if not lines:
        return None
    fixed = [f for f, _, _ in lines]
    per_byte = [p for _, p, _ in lines]
    return TimeFit(kept, len(lines), skipped, statistics.median(fixed), paired.median_interval(fixed),
                   statistics.median(per_byte), paired.median_interval(per_byte),
                   statistics.median(r for _, _, r in lines), tuple((f, p) for f, p, _ in lines))


@dataclasses.dataclass(frozen=True)
class TechniqueFit:
    """The fits of one (configuration, technique), with the values they came from."""
    configuration: str
    technique: str
    lengths: tuple  # the swept length of each input set
    values: tuple  # per input set, ns per line of each round, or None
    counts: tuple  # per input set, {metric: per line}, or None
    time: TimeFit | None
    count_fits: dict  # {metric: CountFit or None}
    medians: tuple = ()  # per input set, the median over the rounds as the cell's summary has it, or None

    def line(self, metric):
        """The fitted line of a metric (TIME or a count metric), or None."""
        return self.time if metric == TIME else self.count_fits.get(metric)

    def shape(self):
        """How the count lines fit: "linear", "<metric> bends at N bytes; ...", or None without counts."""
        judged = [(m, f) for m, f in self.count_fits.items() if f is not None and f.linear is not None]
        if not judged:
            return None
        bent = [f"{_METRIC_NAMES.get(m, m)} {f.shape()}" for m, f in judged if not f.linear]
        return "; ".join(bent) if bent else "linear"

    def fit_words(self):
        """What the count fits are, with their largest residual: "exact", "linear within 0.4 %" or
        "instructions and cycles bend at 512 bytes (one line off by up to 5.5 %); ..."; None without counts."""
        judged = [(m, f) for m, f in self.count_fits.items() if f is not None and f.linear is not None]
        if not judged:
            return None
        bent = [(m, f) for m, f in judged if not f.linear]
        if not bent:
            worst = max(f.residual for _, f in judged)
            return "exact" if worst < EXACT else f"linear within {percent(worst)}"
        # Metrics of one shape go together: "instructions and cycles bend at 512 bytes (...)".
        shapes = {}
        for m, f in bent:
            shapes.setdefault(f.shape(), []).append((m, f))
        parts = []
        for shape, group in shapes.items():
            names = " and ".join(_METRIC_NAMES.get(m, m) for m, _ in group)
            if len(group) > 1:
                shape = shape.replace("bends at", "bend at", 1)
            worst = max(f.residual for _, f in group)
            bends = group[0][1].bend is not None
            parts.append(f"{names} {shape}" + (f" (one line off by {'up to ' if len(group) > 1 else ''}"
                                               f"{percent(worst)})" if bends else ""))
        return "; ".join(parts)


def fit_technique(configuration, technique, lengths, values, counts=None, tolerance=TOLERANCE, medians=None):
    """lengths: the swept length of each input set; values: per input set the ns per line of each round
    (the cell's per-round values) or None; counts: per input set {metric: per line} or None; medians: per
    input set the cell's median (summary.Summary.median) or None, kept for the chart."""
    lengths = tuple(lengths)
    medians = tuple(medians) if medians is not None else (None,) * len(lengths)
    if len(medians) != len(lengths):
        raise FitError(f"{len(lengths)} lengths but {len(medians)} medians")
    values = tuple(None if v is None else tuple(v) for v in values)
    counts = tuple(counts) if counts is not None else (None,) * len(lengths)
    if len(counts) != len(lengths):
        raise FitError(f"{len(lengths)} lengths but {len(counts)} sets of counts")
    count_fits = {}
    for metric in COUNT_METRICS:
        points = [None if c is None else c.get(metric) for c in counts]
        count_fits[metric] = fit_counts(lengths, points, tolerance)
    return TechniqueFit(configuration, technique, lengths, values, counts, fit_time(lengths, values),
                        count_fits, medians)


def apart(first, second, metric, length):
    """Which of two TechniqueFits' lines of a metric is the lower at a length beyond both lines' bands
    (their technique's name), or None where the bands overlap, or a line has no band there."""
    a, b = first.line(metric), second.line(metric)
    if a is None or b is None:
        return None
    low, high = a.band(length), b.band(length)
    if low is None or high is None:
        return None
    if low[1] < high[0]:
        return first.technique
    if high[1] < low[0]:
        return second.technique
    return None


def _runs(states):
    """[(state, [length, ...])] of consecutive swept lengths in one state, in order of length."""
    found = []
    for length, state in states:
        if found and found[-1][0] == state:
            found[-1][1].append(length)
        else:
            found.append((state, [length]))
    return found


@dataclasses.dataclass(frozen=True)
class Crossing:
    """Two techniques' lines of one metric cross inside the swept lengths: the one cheaper at the
    short end (overtaken) costs more than the other (overtaker) from length on."""
    configuration: str
    metric: str
    overtaken: str
    overtaker: str
    length: float
    # The measured points agree: at every length below the crossing the overtaken one is cheaper, at
    # every length above it the overtaker; for time by the median of the paired per-round ratios.
    confirmed: bool
    # Per swept length, the technique whose line is lower beyond both bands there, or None: tied.
    sides: tuple = ()

    @property
    def stated(self):
        """The lines are apart at the nearest swept lengths on both sides: the crossing's length holds."""
        below = [t for x, t in self.sides if x < self.length]
        above = [t for x, t in self.sides if x > self.length]
        return bool(below and above) and below[-1] == self.overtaken and above[0] == self.overtaker

    def statement(self):
        """"at 230 bytes" where the crossing is stated; else what holds along the swept lengths, as
        "tied up to 128 bytes, then sprintf cheaper" or "tied at every length swept"."""
        if self.stated:
            return f"at {_format_length(self.length)} bytes"
        runs = _runs(self.sides)
        if not runs:
            return "no band to tell"
        words = ["tied" if t is None else f"{t} cheaper" for t, _ in runs]
        if len(runs) == 1:
            return f"{words[0]} at every length swept"
        parts = [f"{w} up to {_format_length(xs[-1])} bytes" for w, (_, xs) in zip(words, runs[:-1])]
        return ", ".join(parts) + f", then {words[-1]}"


def _measured_ratios(first, second, metric):
    """{length: first's cost / second's} where both were measured; for time the median of the paired
    per-round ratios."""
    found = {}
    for i, length in enumerate(first.lengths):
        if metric == TIME:
            if first.values[i] is None or second.values[i] is None:
                continue
            rs = paired.ratios(first.values[i], second.values[i])
            if rs:
                found[float(length)] = statistics.median(rs)
        else:
            a = (first.counts[i] or {}).get(metric)
            b = (second.counts[i] or {}).get(metric)
            if a is not None and b is not None and b > 0:
                found[float(length)] = a / b
    return found


def _swept(a, b):
    return [x for x in a.lengths if x in b.lengths]


def crossing(first, second, metric=TIME):
    """The Crossing of two TechniqueFits of one configuration, or None when their lines do not cross
    strictly inside the lengths both were fitted on (or either has no line)."""
    a, b = first.line(metric), second.line(metric)
    if a is None or b is None or first.lengths != second.lengths:
        return None
    swept = _swept(a, b)
    if len(swept) < 2 or a.per_byte == b.per_byte:
        return None
    length = (b.fixed - a.fixed) / (a.per_byte - b.per_byte)
    if not swept[0] < length < swept[-1]:
        return None
    if a.at(swept[0]) < b.at(swept[0]):
        overtaken, overtaker = first, second
    else:
        overtaken, overtaker = second, first
    ratios = _measured_ratios(overtaken, overtaker, metric)
    confirmed = bool(ratios) and all((r < 1.0) if x < length else (r > 1.0)
                                     for x, r in ratios.items() if x != length)
    sides = tuple((x, apart(overtaken, overtaker, metric, x)) for x in swept)
    return Crossing(first.configuration, metric, overtaken.technique, overtaker.technique, length, confirmed,
                    sides)


def crossings(fits, metric=TIME, against=None):
    """The crossings among the TechniqueFits of one configuration: of every pair, or with against, of
    each technique with that one; in order of length."""
    found = []
    for first, second in itertools.combinations(fits, 2):
        if against is not None and against not in (first.technique, second.technique):
            continue
        c = crossing(first, second, metric)
        if c is not None:
            found.append(c)
    return sorted(found, key=lambda c: (c.length, c.overtaken, c.overtaker))


@dataclasses.dataclass(frozen=True)
class Lead:
    """Consecutive swept lengths with the same cheapest techniques: the lowest line and every line
    tied with it there, lowest first."""
    techniques: tuple
    lengths: tuple
    # Where a lone cheapest one's line is crossed by the next lone one's between their lengths: the
    # crossing's length, which holds since both are apart at the lengths on either side.
    until: float | None = None


@dataclasses.dataclass(frozen=True)
class Cheapest:
    """The cheapest technique along the swept lengths, by the fitted lines."""
    configuration: str
    metric: str
    first: str | None  # the cheapest at the shortest length
    changes: tuple  # Crossings where the cheapest one is overtaken, in order of length
    leads: tuple = ()  # Lead, in order of length: what the bands carry of it


def _leads(lined, metric):
    """The Leads of the TechniqueFits with a line, over the lengths all of them were fitted on."""
    shared = [x for x in lined[0].line(metric).lengths if all(x in f.line(metric).lengths for f in lined)]
    states = []
    for x in shared:
        low = min(lined, key=lambda f: f.line(metric).at(x))
        states.append((x, frozenset(f.technique for f in lined if f is low or apart(low, f, metric, x) is None)))
    by_name = {f.technique: f for f in lined}
    # Of tied ones, the lowest at the run's first length first.
    leads = [Lead(tuple(sorted(t, key=lambda name: by_name[name].line(metric).at(xs[0]))), tuple(xs))
             for t, xs in _runs(states)]
    for i, (this, after) in enumerate(zip(leads, leads[1:])):
        if len(this.techniques) == 1 and len(after.techniques) == 1:
            c = crossing(by_name[this.techniques[0]], by_name[after.techniques[0]], metric)
            if c is not None and this.lengths[-1] < c.length < after.lengths[0]:
                leads[i] = dataclasses.replace(this, until=c.length)
    return tuple(leads)


def cheapest(fits, metric=TIME):
    """The lower envelope of the TechniqueFits' lines of one configuration over the lengths they share."""
    lined = [f for f in fits if f.line(metric) is not None]
    configuration = fits[0].configuration if fits else ""
    if not lined:
        return Cheapest(configuration, metric, None, ())
    low = max(min(f.line(metric).lengths) for f in lined)
    high = min(max(f.line(metric).lengths) for f in lined)
    current = min(lined, key=lambda f: (f.line(metric).at(low), f.line(metric).per_byte))
    first, position, changes = current.technique, low, []
    while True:
        ahead = [(c.length, f.line(metric).per_byte, c) for f in lined if f is not current
                 for c in [crossing(current, f, metric)]
                 if c is not None and c.overtaken == current.technique and position <= c.length < high]
        if not ahead:
            break
        length, _, change = min(ahead, key=lambda t: (t[0], t[1]))
        changes.append(change)
        current = next(f for f in lined if f.technique == change.overtaker)
        position = length + 1e-9 * max(1.0, length)
    return Cheapest(configuration, metric, first, tuple(changes), _leads(lined, metric))


# The summary as a small table: its heading and one row per (configuration, technique).
SUMMARY_HEADING = ["configuration", "technique", "fixed ns (95 % interval)", "ns per byte (95 % interval)",
                   "fixed instructions", "instructions per byte", "allocations fixed / per byte", "count fit"]
NONE = "\u2014"


def _number(value, digits=3):
    """Three significant digits, whole numbers from 1000 on; a value within rounding of 0 is 0."""
    if value is None:
        return NONE
    if abs(value) >= 999.5:
        return f"{value:.0f}"
    if abs(value) < 5e-7:
        return "0"
    return f"{value:.{digits}g}"


def _cost(value):
    """A cost as shown: a fitted cost or bound below 0 is noise around a cost of about 0, shown as 0."""
    return None if value is None else max(value, 0.0)


def _with_interval(value, interval):
    text = _number(_cost(value))
    if interval is None:
        return text
    return f"{text} ({_number(_cost(interval[0]))}-{_number(_cost(interval[1]))})"


def summary_row(fit):
    """The cells of one TechniqueFit's row under SUMMARY_HEADING, as strings."""
    time = fit.time
    instructions = fit.count_fits.get("instructions")
    allocations = fit.count_fits.get("allocations")
    return [fit.configuration, fit.technique,
            _with_interval(time.fixed, time.fixed_interval) if time else NONE,
            _with_interval(time.per_byte, time.per_byte_interval) if time else NONE,
            _number(instructions.fixed) if instructions else NONE,
            _number(instructions.per_byte) if instructions else NONE,
            f"{_number(allocations.fixed)} / {_number(allocations.per_byte)}" if allocations else NONE,
            fit.fit_words() or NONE]
