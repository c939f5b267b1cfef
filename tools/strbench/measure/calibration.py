"""Calibration: short runs of each (configuration, program) predict its time per line and its start-up,
and from those probes the measuring design is planned (design.choose: the counts, the samples a round,
the passes, the rounds), with each run's expected duration and timeout.

The model of a run: start-up + passes * count * line time. The line time is what the program reports, the sum of
its cells. The start-up is everything else a run costs: starting and ending the program (wine's start
above all) and the tool's own work around it. One run cannot tell it well, on a machine whose speed jumps
for seconds: it comes from several samples, the calibration run's remainder beyond its lines and
runs at the smallest count, which are nearly all start-up. A configuration's programs share their start-up
(the same runtime is loaded and ended), so its samples are pooled over its programs; and since a run's
start-up varies in steps (wine's by some 50 ms between runs) the rounds cost its mean, not its median: the
mean of the pooled samples once those of a slow spell, over SLOW_FACTOR times their median, are left out."""
from __future__ import annotations

import dataclasses
import math
import statistics
import time

from strbench import log
from strbench.measure import design, runner, timeouts
from strbench.errors import RunError

CALIBRATION_COUNT = 10000
STARTUP_RUNS = 2  # runs at STARTUP_COUNT of each cell besides its calibration run
STARTUP_COUNT = 1
SLOW_FACTOR = 3.0  # a start-up sample over this many times the median is a slow spell of the machine


@dataclasses.dataclass
class Probe:
    """A calibration run of one (configuration, program)."""
    line_seconds: float  # all cells added up: seconds per line of the whole program
    fastest_seconds: float  # the fastest cell, seconds per line
    # What a run costs besides its lines: the program's start and end (wine's start-up above all),
    # and the tool's own work around the run (starting it, reading and recording its report).
    startup_seconds: float


def typical(samples):
    """The mean of the samples, those over SLOW_FACTOR times their median left out."""
    limit = SLOW_FACTOR * statistics.median(samples)
    return statistics.fmean(s for s in samples if s <= limit)


def _line_time(report):
    cells = [v * 1e-6 for row in report.rows for v in row.cells if v]
    if not cells:
        raise RunError("no cell with a value in the calibration run")
    return sum(cells), min(cells)


def startup_samples(report, outcome, count, short_runs=()):
    """What the calibration run and each start-up run ((seconds, count) each) took beyond its lines."""
    line, _ = _line_time(report)
    return [max(0.0, seconds - n * line) for seconds, n in [(outcome.seconds, count), *short_runs]]


def probe_of(report, outcome, count, between_seconds=0.0, short_runs=(), pooled=None):
    """between_seconds: the tool's own time per run, outside the program's; short_runs: (seconds,
    count) of the cell's start-up runs; pooled: the start-up samples of the configuration's programs
    (startup_samples), None for this cell's alone. The start-up is typical of the samples."""
    line, fastest = _line_time(report)
    samples = pooled if pooled else startup_samples(report, outcome, count, short_runs)
    return Probe(line, fastest, typical(samples) + between_seconds)


def calibrate(cells, count, cpu, recorder, timeout, progress, clock=time.monotonic, execute=runner.execute,
              known=None):
    """One short run of each (configuration, program) at count, then STARTUP_RUNS passes over those
    that worked at STARTUP_COUNT. Returns ({(name, program): Probe}, {(name, program): row labels as
    parsed}). Each probe's start-up is that of its configuration, its programs' samples pooled, and
    includes the tool's own time per run: what the phase took on clock beyond its programs' runs,
    shared out over them. A start-up run that fails is left out of the samples. execute(command, cpu,
    timeout, env=...) runs a program (runner.execute), in the tool's environment (runner.environment).
    known: {(name, program): known_rows.Known} that each report's rows are judged against."""
    known = known or {}
    reports, rows, short = {}, {}, {}
    start, in_programs, runs = clock(), 0.0, 0
    progress.start("calibration", [1.0] * len(cells) + [0.1] * (STARTUP_RUNS * len(cells)))
    for configuration, program in cells:
        progress.step(f"{configuration.name} {program}")
        outcome = execute(configuration.command(program, count), cpu, timeout, env=runner.environment())
        in_programs += outcome.seconds
        runs += 1
        progress.done()
        try:
            report = runner.report_of(outcome, count, known=known.get((configuration.name, program)))
            probe_of(report, outcome, count)
        except RunError as e:
            progress.message(f"{configuration.name} {program}: calibration failed, left out: {e}")
            recorder.fail(configuration.name, program, None, f"calibration: {e}")
            continue
        reports[configuration.name, program] = (report, outcome)
        rows[configuration.name, program] = report.labels()
    for _ in range(STARTUP_RUNS):  # pass by pass, so that a slow spell of the machine hits one sample of each
        for configuration, program in cells:
            if (configuration.name, program) not in reports:
                continue
            progress.step(f"{configuration.name} {program} start-up")
            outcome = execute(configuration.command(program, STARTUP_COUNT), cpu, timeout, env=runner.environment())
            in_programs += outcome.seconds
            runs += 1
            progress.done()
            if outcome.returncode == 0 and not outcome.timed_out:
                short.setdefault((configuration.name, program), []).append((outcome.seconds, STARTUP_COUNT))
    progress.finish()
    between = max(0.0, clock() - start - in_programs) / max(1, runs)
    pooled = {}
    for (name, program), (report, outcome) in reports.items():
        pooled.setdefault(name, []).extend(startup_samples(report, outcome, count, short.get((name, program), ())))
    probes = {key: probe_of(report, outcome, count, between, pooled=pooled[key[0]])
              for key, (report, outcome) in reports.items()}
    return probes, rows


@dataclasses.dataclass
class Calibrated:
    cells: list  # the (configuration, program) pairs whose calibration run worked
    count: dict  # {program: N}
    timeouts: dict  # {(configuration name, program): seconds}
    predicted: dict  # {(configuration name, program): seconds of one run}
    extra: dict  # fields of the results file
    notes: list  # hints for the report
    repetitions: int  # the rounds to measure
    design: design.Design | None = None  # the samples a round and the passes, for choose_design's plans


def round_choices(most, fewest, cycle):
    """The numbers of rounds to try, most first: most, then the multiples of the order's cycle between
    the two (so that the round order stays balanced), then fewest."""
    between = [r for r in range(most - 1, fewest, -1) if cycle > 0 and r % cycle == 0]
    return list(dict.fromkeys([most, *between, max(1, min(most, fewest))]))


BUDGET_STEP = 5  # seconds: the budgets tried for the one that measures the rounds asked for
BUDGET_TRIES = 400


def _budget_for(rounds, needed, rounds_at):
    """The smallest budget, a multiple of BUDGET_STEP from needed up, at which rounds_at(budget) (the rounds
    the design would take) is rounds; None where none of BUDGET_TRIES is."""
    first = math.ceil(needed / BUDGET_STEP)
    return next((k * BUDGET_STEP for k in range(first, first + BUDGET_TRIES) if rounds_at(k * BUDGET_STEP) == rounds),
                None)


def choose_design(probes, cells, fixed_count, fixed_samples, rounds, budget, calibration_seconds, fewest_rounds=None,
                  cycle=1, pairs=()):
    """The measuring design (design.choose) of the cells that calibrated: short runs, several a round,
    or passes where start-up is expensive, the rounds, samples and counts that fill what calibration
    left of the budget; each run's predicted time and timeout, and the notes on them. fixed_count,
    fixed_samples: as --count and --samples fix them (None: chosen); fewest_rounds: None to measure the
    rounds as they are, else fewer down to it (multiples of the order's cycle) where the budget is short;
    pairs: the comparisons the report makes, (name, name) each, the least precise of which the design is
    chosen for."""
    cells = [(c, p) for c, p in cells if (c.name, p) in probes]
    probes = {key: p for key, p in probes.items() if key in {(c.name, program) for c, program in cells}}
    left = max(1.0, budget - calibration_seconds)
    choices = round_choices(rounds, fewest_rounds, cycle) if fewest_rounds is not None else [rounds]
    chosen = design.choose(probes, left, choices, fixed_count, fixed_samples, pairs)
    notes = list(chosen.notes)
    # Said only where the rounds asked for do not fit at all: one start and one sample each, at the counts
    # before the budget's rest stretched them (fewer rounds of more samples, or of two starts of the
    # expensive configurations, are the design's own choice).
    base = {program: fixed_count for program in chosen.count} if fixed_count else design.counts(probes,
                                                                                               chosen.expensive)
    fixed, per_sample = design.round_cost(probes, base, chosen.expensive)
    needed = calibration_seconds + rounds * (fixed + per_sample)
    if chosen.rounds < rounds and needed > budget:
        enough = _budget_for(rounds, needed, lambda b: design.choose(probes, b - calibration_seconds, choices,
                                                                     fixed_count, fixed_samples, pairs).rounds)
        notes.append(f"{chosen.rounds} rounds instead of {rounds}: the programs' start-up takes so much of the "
                     f"--budget of {budget:g} s that {rounds} rounds of one sample each do not fit; "
                     + (f"--budget {enough:g} measures {rounds} rounds, " if enough else "")
                     + f"--repetitions {rounds} keeps them")
    predicted = {key: design.run_seconds(chosen, p, *key) for key, p in probes.items()}
    limits = {key: timeouts.measured(seconds) for key, seconds in predicted.items()}
    extra = {"budget_seconds": budget, "fastest_batch_ms": round(chosen.batch_seconds * 1000, 4),
             "predicted_seconds": round(calibration_seconds + chosen.predicted_seconds, 1),
             "calibration_seconds": calibration_seconds}
    passes = {name: n for name, n in chosen.passes.items() if n > 1}
    what = "--count" if fixed_count else "count"
    samples = f"{chosen.samples} sample{'s' if chosen.samples != 1 else ''} a round" + (
        f" ({', '.join(passes)}: as passes in {'one run' if chosen.costly_runs == 1 else 'two runs'})"
        if passes else "")
    log(f"{what} {', '.join(f'{p} {n}' for p, n in chosen.count.items())}, {samples}: fastest batch "
        f"{chosen.batch_seconds * 1000:.3f} ms, about {chosen.predicted_seconds:.0f} s for {chosen.rounds} rounds "
        f"after {calibration_seconds:.1f} s of calibration")
    log(f"design: {chosen.kind}: {chosen.why}")
    if calibration_seconds + chosen.predicted_seconds > budget * 1.1:
        notes.append(f"calibration ({calibration_seconds:.1f} s) and the {chosen.rounds} rounds (about "
                     f"{chosen.predicted_seconds:.0f} s, the programs' start-up included) take longer than "
                     f"the --budget of {budget:g} s: raise --budget or lower --repetitions or --samples")
    if chosen.batch_seconds < design.MIN_BATCH_SECONDS:
        notes.append(f"the fastest cell's batch lasts {chosen.batch_seconds * 1000:.4f} ms, under "
                     f"{design.MIN_BATCH_SECONDS * 1000:g} ms, where the clock's resolution and cost weigh on the "
                     "times: a larger --count gives longer batches")
    for note in notes:
        log(note)
    return Calibrated(cells, chosen.count, limits, predicted, extra, notes, chosen.rounds, chosen)
