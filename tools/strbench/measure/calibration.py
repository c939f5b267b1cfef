"""Calibration: short runs of each (configuration, program) predict its time per line and its start-up,
and from those probes the count of each program is planned (or a fixed count predicted), with each
run's expected duration and timeout; without a fixed number of rounds, the rounds too.

The model of a run: start-up + count * line time. The line time is what the program reports, the sum of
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
from strbench.measure import runner, timeouts
from strbench.errors import RunError

CALIBRATION_COUNT = 10000
STARTUP_RUNS = 2  # runs at STARTUP_COUNT of each cell besides its calibration run
STARTUP_COUNT = 1
# Below this the fastest cells' batches hold so few lines that the first calls' one-time cost
# (measured under callgrind: up to about 25000 cycles) reaches 1 % of the batch.
TARGET_BATCH_SECONDS = 0.0002
MAX_COUNT = 2147483647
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


def _round_down(n):
    """Two significant digits, so that counts read well and repeat between runs."""
    if n < 100:
        return max(1, int(n))
    scale = 10 ** (int(math.log10(n)) - 1)
    return int(n // scale * scale)


@dataclasses.dataclass
class Plan:
    count: dict  # {program: N}
    batch_seconds: float  # the fastest cell's batch
    predicted_seconds: float  # all repetitions


def plan(probes, repetitions, budget_seconds):
    """probes: {(configuration, program): Probe}. One count per program, the same in every
    configuration, chosen so that every program's fastest cell gets the same batch duration and
    all repetitions together fill the budget."""
    if not (math.isfinite(budget_seconds) and budget_seconds > 0):
        raise ValueError(f"the budget must be a positive number of seconds, not {budget_seconds!r}")
    fastest = {}
    for (_, program), p in probes.items():
        fastest[program] = min(fastest.get(program, math.inf), p.fastest_seconds)
    startup = sum(p.startup_seconds for p in probes.values())
    weight = sum(p.line_seconds / fastest[program] for (_, program), p in probes.items())
    batch = (budget_seconds / max(1, repetitions) - startup) / weight if weight > 0 else TARGET_BATCH_SECONDS
    batch = max(batch, 1e-4)
    count = {program: min(MAX_COUNT, _round_down(batch / f)) for program, f in fastest.items()}
    return predict(probes, count, repetitions)


def predict(probes, count, repetitions):
    """The Plan of a fixed count ({program: N}) from the calibration probes."""
    fastest = {}
    for (_, program), p in probes.items():
        if program in count:
            fastest[program] = min(fastest.get(program, math.inf), p.fastest_seconds)
    predicted = repetitions * sum(p.startup_seconds + count[program] * p.line_seconds
                                  for (_, program), p in probes.items() if program in count)
    batch = min((count[program] * f for program, f in fastest.items()), default=0.0)
    return Plan(dict(count), batch, predicted)


def run_seconds(probe, count):
    """The predicted duration of one run of a (configuration, program) at count."""
    return probe.startup_seconds + count * probe.line_seconds


def calibrate(cells, count, cpu, recorder, timeout, progress, clock=time.monotonic, execute=runner.execute):
    """One short run of each (configuration, program) at count, then STARTUP_RUNS passes over those
    that worked at STARTUP_COUNT. Returns ({(name, program): Probe}, {(name, program): row labels as
    parsed}). Each probe's start-up is that of its configuration, its programs' samples pooled, and
    includes the tool's own time per run: what the phase took on clock beyond its programs' runs,
    shared out over them. A start-up run that fails is left out of the samples. execute(command, cpu,
    timeout) runs a program (runner.execute)."""
    reports, rows, short = {}, {}, {}
    start, in_programs, runs = clock(), 0.0, 0
    progress.start("calibration", [1.0] * len(cells) + [0.1] * (STARTUP_RUNS * len(cells)))
    for configuration, program in cells:
        progress.step(f"{configuration.name} {program}")
        outcome = execute(configuration.command(program, count), cpu, timeout)
        in_programs += outcome.seconds
        runs += 1
        progress.done()
        try:
            report = runner.report_of(outcome, count)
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
            outcome = execute(configuration.command(program, STARTUP_COUNT), cpu, timeout)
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


def short_batch_note(batch_seconds):
    if batch_seconds >= TARGET_BATCH_SECONDS:
        return None
    return (f"the fastest cell's batch lasts {batch_seconds * 1000:.2f} ms, under "
            f"{TARGET_BATCH_SECONDS * 1000:g} ms, where the first calls' warm-up can add 1% or more to the "
            "times: a larger --budget (or --count) or fewer --repetitions give longer batches")


def budget_for(probes, repetitions, batch_seconds):
    """The seconds that repetitions rounds take when the fastest cell of each program gets a batch of
    batch_seconds (the counts not rounded)."""
    fastest = {}
    for (_, program), p in probes.items():
        fastest[program] = min(fastest.get(program, math.inf), p.fastest_seconds)
    return repetitions * sum(p.startup_seconds + batch_seconds / fastest[program] * p.line_seconds
                             for (_, program), p in probes.items())


def round_choices(most, fewest, cycle):
    """The numbers of rounds to try, most first: most, then the multiples of the order's cycle between
    the two (so that the round order stays balanced), then fewest."""
    between = [r for r in range(most - 1, fewest, -1) if cycle > 0 and r % cycle == 0]
    return list(dict.fromkeys([most, *between, max(1, min(most, fewest))]))


def fit_rounds(probes, most, fewest, cycle, budget_seconds):
    """The most rounds, of round_choices, whose plan fits budget_seconds with the fastest batch at
    TARGET_BATCH_SECONDS or longer; fewest when none does. Returns (rounds, Plan)."""
    for rounds in round_choices(most, fewest, cycle):
        chosen = plan(probes, rounds, budget_seconds)
        if chosen.batch_seconds >= TARGET_BATCH_SECONDS and chosen.predicted_seconds <= budget_seconds * (1 + 1e-9):
            return rounds, chosen
    return rounds, chosen


def choose_counts(probes, cells, fixed_count, repetitions, budget, calibration_seconds, fewest_rounds=None,
                  cycle=1):
    """The counts (fixed_count for every program, or those that fill what calibration left of the
    budget), each run's predicted time and timeout, and the notes on them. fewest_rounds: None to
    measure the repetitions as they are; else, without fixed_count, the repetitions are the most
    rounds and fewer are measured, down to fewest_rounds (fit_rounds), when that many cannot fit the
    budget with batches of TARGET_BATCH_SECONDS."""
    cells = [(c, p) for c, p in cells if (c.name, p) in probes]
    notes = []
    if fixed_count:
        chosen = predict(probes, {p: fixed_count for _, p in cells}, repetitions)
        extra = {"fastest_batch_ms": round(chosen.batch_seconds * 1000, 2)}
        what = "--count"
    else:
        left = max(1.0, budget - calibration_seconds)
        if fewest_rounds is None:
            chosen = plan(probes, repetitions, left)
        else:
            most = repetitions
            repetitions, chosen = fit_rounds(probes, most, fewest_rounds, cycle, left)
            if repetitions < most:
                # Counts of two significant digits may cut a batch by up to a tenth.
                needed = calibration_seconds + budget_for(probes, most, TARGET_BATCH_SECONDS / 0.9)
                notes.append(f"{repetitions} rounds instead of {most}: the programs' start-up takes so much of "
                             f"the --budget of {budget:g} s that {most} rounds would leave the fastest batch "
                             f"under {TARGET_BATCH_SECONDS * 1000:g} ms; --budget {math.ceil(needed / 5) * 5} "
                             f"fits {most} rounds, --repetitions {most} keeps them with shorter batches")
        extra = {"budget_seconds": budget, "fastest_batch_ms": round(chosen.batch_seconds * 1000, 2)}
        what = "count"
    extra["predicted_seconds"] = round(calibration_seconds + chosen.predicted_seconds, 1)
    count = chosen.count
    predicted = {key: run_seconds(p, count[key[1]]) for key, p in probes.items()}
    limits = {key: timeouts.measured(seconds) for key, seconds in predicted.items()}
    log(f"{what} {', '.join(f'{p} {n}' for p, n in count.items())}: fastest batch "
        f"{chosen.batch_seconds * 1000:.1f} ms, about {chosen.predicted_seconds:.0f} s for {repetitions} rounds "
        f"after {calibration_seconds:.1f} s of calibration")
    notes += [note for note in [short_batch_note(chosen.batch_seconds)] if note]
    if not fixed_count and calibration_seconds + chosen.predicted_seconds > budget:
        notes.append(f"calibration ({calibration_seconds:.1f} s) and the {repetitions} rounds (about "
                     f"{chosen.predicted_seconds:.0f} s, the programs' start-up included) take longer than "
                     f"the --budget of {budget:g} s: raise --budget or lower --repetitions")
    for note in notes:
        log(note)
    return Calibrated(cells, count, limits, predicted, extra, notes, repetitions)
