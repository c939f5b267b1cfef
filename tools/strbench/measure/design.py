"""The measuring design: how the budget is spent on short, finely interleaved runs.

On a shared machine the noise lives at the scale of milliseconds: a long batch averages little of it
away, while two short runs next to each other see the same machine. So a round measures each
(configuration, program) several times at a small count and keeps the median of those samples:

- a configuration that starts cheaply (a native program: a few milliseconds) runs `samples` times in
  the round, its runs alternating with the other configurations' runs of the same program (A B A B ...);
- one whose start-up is expensive (wine: a tenth of a second or more) can run twice a round instead, and
  repeat its whole table inside those runs (passes), half the samples each, so that it pays its
  start-up twice a round (once where two starts do not fit).

The count of a program is the same in every configuration (batches of other lengths warm up
differently); it is chosen so that a run's lines last about RUN_LINES_SECONDS, since runs that short
scatter much less than longer ones and more of them fit, but no batch of the fastest cell is shorter
than MIN_BATCH_SECONDS. Then, of the rounds given as choices (most first), with the most
samples that fit each (the cost of a round is linear in its samples), the most rounds are taken unless
fewer hold FEWER_ROUNDS_GAIN times the samples in all, as where start-up is expensive and passes are
cheap; what whole samples leave of a round goes to slightly longer batches.

Which configurations take their samples as passes is chosen by the benefit the calibration's times
promise, not by their start-up alone: a configuration whose start-up is above EXPENSIVE_STARTUP is a
candidate, and the design with passes for the candidates is planned beside the one of alternating runs
for all; the one whose least precise comparison (of those the report makes) scatters less by the model
of a round's value (scatter) is taken. A run shares its machine's state with its passes, so passes only
average the part of the scatter that changes within a run (PASS_SCATTER) and a run's own part
(RUN_SCATTER) only falls with runs. Wine's runs last a tenth of a second and more, and most of their
scatter changes within them: passes win wherever wine is measured, and then every side still runs
twice or more a round, so its block runs on one processor and its placement offsets come from the round.
"""
from __future__ import annotations

import dataclasses
import math
import statistics

EXPENSIVE_STARTUP = 0.02  # seconds: a configuration slower to start can repeat its table inside its runs
MIN_BATCH_SECONDS = 5e-6  # the fastest cell's batch, at least: 50 ticks of wine's 10 MHz counter
# A run's lines, in seconds: test1 (gcc) against itself, one run each side a round, scattered by 2.3-3.8 %
# a round at 60-500 lines (0.2-1.6 ms of lines) and by 8-11 % at 1000-16000 (3-50 ms); docs/trust.md.
RUN_LINES_SECONDS = 0.001
MAX_SAMPLES = 64
FASTER_PACE = 4  # the pacer gives a round up to this many times the design's samples
FEWER_ROUNDS_GAIN = 1.25  # fewer rounds are taken where they hold this many times the samples in all
# Samples a round taken, where any of the rounds' choices holds them, before more rounds of fewer: where
# calibration planned one run a side a round the default run stated 17.7-33.0 %, two 1.8-5.2 % (docs/trust.md).
TWICE = 2
MAX_COUNT = 2147483647
# The model of a round's value: a share that a run carries whole and one that changes from pass to pass,
# fitted to mingw against mingw64 in default runs (docs/trust.md, "Passes in two runs"): alternating runs
# (two a round) scattered by 3.4-5.8 % a round and side, passes in one run (12-14) by 2.0 %.
RUN_SCATTER, PASS_SCATTER = 0.01, 0.062
ALTERNATING, PASSES, PASSES_TWICE = "alternating short runs", "passes in one run", "passes in two runs"
BUDGET_SLACK = 0.10  # a run's measuring time within this share of the budget keeps it


@dataclasses.dataclass(frozen=True)
class Design:
    count: dict  # {program: lines per batch}
    samples: int  # per round and (configuration, program): runs, or passes shared out over its runs
    passes: dict  # {configuration name: passes of its longest run}: for an expensive start-up (passes_of), else 1
    runs: dict  # {configuration name: runs per round and program}: `samples`, or costly_runs with passes
    rounds: int
    predicted_seconds: float  # all rounds
    batch_seconds: float  # the fastest cell's batch
    notes: tuple = ()
    expensive: frozenset = frozenset()  # the configurations that take their samples as passes
    fixed_seconds: float = 0.0  # a round's seconds as fixed_seconds + samples * sample_seconds
    sample_seconds: float = 0.0
    chosen: bool = True  # samples chosen from the budget, not asked for
    why: str = ""  # why this design: its modelled scatter against the other's
    floor: bool = False  # even the fewest rounds of one sample each do not fit the budget
    costly_runs: int = 1  # runs a round of each expensive configuration (1 or TWICE), its samples their passes

    @property
    def kind(self):
        """ALTERNATING, PASSES (PASSES_TWICE where in two runs), or both where only some configurations
        take passes."""
        if not self.expensive:
            return ALTERNATING
        passes = PASSES if self.costly_runs == 1 else PASSES_TWICE
        return passes if set(self.expensive) >= set(self.runs) else f"{ALTERNATING}, {passes} for " + ", ".join(
            sorted(self.expensive))

    def scatter(self, pairs=()):
        """The modelled scatter of the least precise of the comparisons pairs ((name, name) each, those of
        the configurations measured here), of the rounds' ratios of its two sides (scatter); without pairs,
        of a comparison of the configuration that scatters most with its like."""
        own = {n: scatter(self.runs[n], self.passes[n], self.rounds) for n in self.runs}
        pairs = [(a, b) for a, b in pairs if a in own and b in own] or [(n, n) for n in own]
        return max((math.hypot(own[a], own[b]) for a, b in pairs), default=0.0)

    def record(self):
        return {"kind": self.kind, "why": self.why, "passes": sorted(self.expensive)}

    def at(self, samples):
        """(runs, passes of the longest run) of each configuration at samples a round."""
        return _split(self.runs, self.expensive, samples, self.costly_runs)

    def passes_of(self, name, samples, run):
        """The passes of the configuration's run-th run (from 0) of a round of samples: the samples shared
        out over its runs, the first ones taking one more where they do not share evenly; 1 for a
        configuration that takes its samples as runs."""
        if name not in self.expensive:
            return 1
        runs = _split({name: None}, self.expensive, samples, self.costly_runs)[0][name]
        return samples // runs + (run < samples % runs)


def _split(names, costly, samples, costly_runs=1):
    """({name: runs a round}, {name: passes of its longest run}): the samples as runs, or where costly as
    passes of costly_runs runs (fewer where the samples are fewer), shared out (Design.passes_of)."""
    few = max(1, min(costly_runs, samples))
    return ({name: few if name in costly else samples for name in names},
            {name: -(-samples // few) if name in costly else 1 for name in names})


def _round_down(n):
    """Two significant digits, so that counts read well and repeat between runs."""
    if n < 100:
        return max(1, int(n))
    scale = 10 ** (int(math.log10(n)) - 1)
    return int(n // scale * scale)


def _round_up(n):
    """The smallest count of two significant digits that is at least n."""
    m = _round_down(math.ceil(n))
    if m >= n:
        return m
    scale = 10 ** (int(math.log10(m)) - 1) if m >= 100 else 1
    return m + scale


def expensive(probes):
    """The configuration names whose start-up is expensive (the largest of their programs')."""
    startup = {}
    for (name, _), p in probes.items():
        startup[name] = max(startup.get(name, 0.0), p.startup_seconds)
    return {name for name, s in startup.items() if s > EXPENSIVE_STARTUP}


def counts(probes, costly):
    """{program: count}: a run's (or a pass's) lines about RUN_LINES_SECONDS in a typical cheap
    configuration, and the fastest cell's batch at least MIN_BATCH_SECONDS."""
    programs = list(dict.fromkeys(program for _, program in probes))
    out = {}
    for program in programs:
        own = [p for (name, prog), p in probes.items() if prog == program]
        lines = [p.line_seconds for (name, prog), p in probes.items() if prog == program and name not in costly]
        line = statistics.median(lines or [p.line_seconds for p in own])
        fastest = min(p.fastest_seconds for p in own)
        out[program] = min(MAX_COUNT, max(_round_down(RUN_LINES_SECONDS / line),
                                          _round_up(MIN_BATCH_SECONDS / fastest)))
    return out


def round_cost(probes, count, costly, costly_runs=1):
    """(fixed, per sample): the seconds of one round as fixed + samples * per_sample, costly's
    configurations starting costly_runs times a round."""
    fixed = per_sample = 0.0
    for (name, program), p in probes.items():
        lines = count[program] * p.line_seconds
        if name in costly:
            fixed += costly_runs * p.startup_seconds
            per_sample += lines
        else:
            per_sample += p.startup_seconds + lines
    return fixed, per_sample


def _filled(probes, count, costly, round_seconds, samples, costly_runs=1):
    """The counts stretched so that the round's time left over by whole samples is spent on lines."""
    fixed, per_sample = round_cost(probes, count, costly, costly_runs)
    lines = sum(count[program] * p.line_seconds for (_, program), p in probes.items())
    left = round_seconds - fixed - samples * per_sample
    if left <= 0 or lines <= 0:
        return count
    factor = 1.0 + left / (samples * lines)
    return {program: min(MAX_COUNT, max(n, _round_down(n * factor))) for program, n in count.items()}


def scatter(runs, passes, rounds):
    """The modelled scatter of what rounds of runs a round, each of passes, tell: a round's value scatters
    by RUN_SCATTER over the runs and PASS_SCATTER over all their passes, and the rounds average it."""
    return math.sqrt(RUN_SCATTER ** 2 / runs + PASS_SCATTER ** 2 / (runs * passes)) / math.sqrt(rounds)


def choose(probes, budget_seconds, rounds_choices, fixed_count=None, fixed_samples=None, pairs=()):
    """The Design that fills budget_seconds (plan), of the two that the benefit chooses between: every
    configuration's samples as alternating runs, or the candidates' (expensive) as passes in TWICE runs
    a round (one where two starts a round do not fit), the others' as runs; the one whose least precise
    comparison of pairs (the report's: each configuration against the reference column, the twin
    against its original) scatters less by the model (Design.scatter); a tie keeps alternating runs."""
    if not (math.isfinite(budget_seconds) and budget_seconds > 0):
        raise ValueError(f"the budget must be a positive number of seconds, not {budget_seconds!r}")
    candidates = expensive(probes)
    alternating = plan(probes, budget_seconds, rounds_choices, fixed_count, fixed_samples, frozenset())
    if not candidates:
        return dataclasses.replace(alternating, why=f"every configuration starts within {EXPENSIVE_STARTUP * 1000:g} "
                                   "ms, so passes cannot pay")
    passes = plan(probes, budget_seconds, rounds_choices, fixed_count, fixed_samples, frozenset(candidates), TWICE)
    if passes.floor:  # even the fewest rounds of two starts do not fit: one (plan takes one where one pass fits)
        passes = plan(probes, budget_seconds, rounds_choices, fixed_count, fixed_samples, frozenset(candidates))
    designs = [alternating, passes]
    best = min(designs, key=lambda d: d.scatter(pairs))  # the first of equals
    startup = max(p.startup_seconds for (name, _), p in probes.items() if name in candidates)
    figures = ", ".join(f"{_named(d)} {100 * d.scatter(pairs):.2f} %" for d in designs)
    return dataclasses.replace(best, why=f"{', '.join(sorted(candidates))} start in up to {startup * 1000:.0f} ms; "
                               f"modelled scatter of the least precise comparison: {figures}")


def _named(d):
    """A design in a few words: how its samples are taken a round."""
    if not d.expensive:
        return f"{d.samples} run{'s' if d.samples != 1 else ''} a round alternating"
    return f"{d.samples} pass{'es' if d.samples != 1 else ''} in {'one run' if d.costly_runs == 1 else 'two runs'}"


def plan(probes, budget_seconds, rounds_choices, fixed_count=None, fixed_samples=None, costly=frozenset(),
         costly_runs=1):
    """The Design that fills budget_seconds with costly's samples as passes of costly_runs runs a round
    (_split; one run where fewer samples than that fit): the first of rounds_choices (most first) at
    which one sample a round fits (fixed_samples, when given), with the most samples that fit
    (MAX_SAMPLES at most), two or more where some choice holds them; at the last choice one sample a
    round all the same, with a note. fixed_count: one count for every program."""
    count = ({program: fixed_count for _, program in probes} if fixed_count else counts(probes, costly))
    fixed, per_sample = round_cost(probes, count, costly, costly_runs)
    notes = []
    rounds, samples = rounds_choices[-1], fixed_samples or 1
    fits = []
    for r in rounds_choices:
        fit = math.floor((budget_seconds / r - fixed) / per_sample) if per_sample > 0 else MAX_SAMPLES
        if fit >= (fixed_samples or 1):
            fits.append((r, fixed_samples or min(MAX_SAMPLES, fit)))
            if fixed_samples:
                break
    if fits:
        # The detectable difference falls about as 1 / sqrt(rounds x samples), but the held-out check and
        # the position check need rounds: fewer rounds only for a quarter more samples in all.
        # Two samples a round before one: a round of one run a side takes its placement offsets against the
        # cell's median over the rounds, and so the rounds' drift (measure/placement.py).
        fits = [f for f in fits if f[1] >= TWICE] or fits
        rounds, samples = fits[0]
        for r, k in fits[1:]:
            if r * k >= FEWER_ROUNDS_GAIN * rounds * samples:
                rounds, samples = r, k
    else:
        what = f"{samples} samples" if samples > 1 else "one sample"
        notes.append(f"even {rounds} rounds of {what} each take longer than the budget of "
                     f"{budget_seconds:.0f} s (about {rounds * (fixed + samples * per_sample):.0f} s)")
    floor = not fits
    if costly and samples < costly_runs:  # fewer runs than planned: cost the round with the starts it has
        return plan(probes, budget_seconds, rounds_choices, fixed_count, fixed_samples, costly, samples)
    if not fixed_count and not fixed_samples and samples < MAX_SAMPLES:
        count = _filled(probes, count, costly, budget_seconds / rounds, samples, costly_runs)
        fixed, per_sample = round_cost(probes, count, costly, costly_runs)
    runs, passes = _split(dict.fromkeys(name for name, _ in probes), costly, samples, costly_runs)
    fastest = {}
    for (_, program), p in probes.items():
        fastest[program] = min(fastest.get(program, math.inf), p.fastest_seconds)
    batch = min(count[program] * f for program, f in fastest.items())
    return Design(count, samples, passes, runs, rounds, rounds * (fixed + samples * per_sample), batch,
                  tuple(notes), frozenset(costly), fixed, per_sample, not fixed_samples, floor=floor,
                  costly_runs=costly_runs if costly else 1)


class Pacer:
    """Keeps the rounds within the time they were given: the machine's speed and the tool's own time
    per run stray from calibration's model, so after each round the samples of the next are those that
    fit the time left at the pace the rounds so far really kept (the median of their measured against
    predicted seconds): fewer where the rounds ran slow (TWICE at least, where the design has as many),
    more (up to FASTER_PACE times the design's, MAX_SAMPLES at most) where they ran fast. Samples asked
    for are kept as they are."""

    def __init__(self, design, seconds):
        self.design, self.left, self.rounds_left = design, seconds, design.rounds
        self.factors = []
        self.capped = 0  # rounds whose samples the ceiling (FASTER_PACE, MAX_SAMPLES) held below what fitted

    def samples(self):
        d = self.design
        if not d.chosen or not self.factors or self.rounds_left <= 0:
            return d.samples
        pace = statistics.median(self.factors)
        room = self.left / self.rounds_left / pace - d.fixed_seconds
        fit = math.floor(room / d.sample_seconds) if d.sample_seconds > 0 else d.samples
        ceiling = min(MAX_SAMPLES, FASTER_PACE * d.samples)
        self.capped += fit > ceiling
        return max(min(TWICE, d.samples), min(ceiling, fit))

    def pace(self):
        """The median of the rounds' measured against predicted seconds so far; None before a round."""
        return statistics.median(self.factors) if self.factors else None

    def done(self, seconds, samples):
        """A round of samples took seconds."""
        d = self.design
        predicted = d.fixed_seconds + samples * d.sample_seconds
        if predicted > 0:
            self.factors.append(seconds / predicted)
        self.left -= seconds
        self.rounds_left -= 1


def run_seconds(design, probe, name, program):
    """The predicted duration of one run of (name, program) under the design."""
    return probe.startup_seconds + design.passes[name] * design.count[program] * probe.line_seconds


def budget_note(budget, measured, design, calibration_seconds=0.0, pacer=None, fixed=None):
    """Where the measuring time (measured seconds, calibration included) missed the budget by more than
    BUDGET_SLACK either way, the sentence that says so and why; None where it kept it. fixed: the
    options that fixed the rounds or the samples (\"--repetitions 8\"), where any did."""
    if not budget or measured is None or abs(measured - budget) <= BUDGET_SLACK * budget:
        return None
    over = measured > budget
    head = f"measured {measured:.0f} s of the --budget of {budget:g} s ({100 * (measured / budget - 1):+.0f} %): "
    round_seconds = design.fixed_seconds + design.samples * design.sample_seconds
    if fixed:
        held = (f", and {pacer.capped} rounds were held to the ceiling of "
                f"{min(MAX_SAMPLES, FASTER_PACE * design.samples)} samples a round" if pacer and pacer.capped else "")
        return head + f"{fixed} fixed what the rounds measure, whatever the budget{held}"
    if over and design.floor:
        return head + (f"even the fewest rounds, {design.rounds} of one sample each, take about "
                       f"{calibration_seconds + design.rounds * round_seconds:.0f} s with calibration: the programs' "
                       f"start-up and lines alone take {round_seconds:.2f} s a round")
    pace = pacer.pace() if pacer else None
    if not over and pacer is not None and pacer.capped:
        return head + (f"the rounds ran at {pace:.2f} times the predicted pace, and {pacer.capped} of them were held "
                       f"to the ceiling of {min(MAX_SAMPLES, FASTER_PACE * design.samples)} samples a round")
    if pace is not None:
        return head + (f"the rounds ran at {pace:.2f} times the pace calibration predicted, more than the pacer "
                       "could make up in the rounds left")
    return head + "the rounds' time strayed from calibration's prediction"
