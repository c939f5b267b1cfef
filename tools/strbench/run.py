"""The run command: builds the chosen presets, measures their programs in interleaved rounds and
writes a results file."""
from __future__ import annotations

import dataclasses
import os
import threading
import time

from . import PROGRAMS, SOURCE_DIR, build, context, counts, log, presets, results, runner

# Rounds of a run: 6 or more give a 95 % interval of the median and a sign test that can reach 5 %;
# within the default budget more rounds of shorter runs gave tighter intervals, down to batches of
# a few hundred lines.
ROUNDS = 96
CALIBRATION_TIMEOUT = 300
RUN_TIMEOUT = 1800  # with --count, where no calibration predicts the time


class UsageError(ValueError):
    pass


def choose(available, requested):
    """The preset names to run: the requested ones, or every preset except check builds."""
    if not requested:
        return [name for name, p in available.items() if not p.check_build]
    names = [n for item in requested for n in item.split(",") if n]
    unknown = [n for n in names if n not in available]
    if unknown:
        raise UsageError(f"unknown preset(s) {', '.join(unknown)} (known: {', '.join(available)})")
    return list(dict.fromkeys(names))


def prepare(names, available, args, servers):
    """Configures and builds each preset; starts the wine servers in the background meanwhile.
    Returns (configurations, threads, failed names)."""
    configurations, threads, failed = [], [], []
    for name in names:
        preset = available[name]
        missing = presets.problems(preset)
        if missing:
            log(f"skipping {name}: " + "; ".join(missing))
            continue
        build_dir = os.path.join(os.path.abspath(args.build_root), name) if args.build_root else None
        start = time.monotonic()
        try:
            if args.no_build:
                existing = build_dir or preset.default_binary_dir(SOURCE_DIR)
                configuration = build.read_configuration(name, existing)
            else:
                configuration = build.configure(preset, build_dir)
            if configuration.wine:
                # Wine's first start builds its prefix, which takes a while: overlap it with the builds.
                thread = threading.Thread(target=_start_wine, args=(servers, configuration), daemon=True)
                thread.start()
                threads.append(thread)
            if not args.no_build:
                build.build(configuration, args.jobs)
        except build.BuildError as e:
            log(str(e))
            failed.append(name)
            continue
        what = "found" if args.no_build else "built"
        log(f"{what} {name} ({configuration.runs_on}) in {time.monotonic() - start:.1f} s")
        configurations.append(configuration)
    return configurations, threads, failed


def _start_wine(servers, configuration):
    try:
        servers.start(configuration)
    except Exception as e:  # the programs' runs will report what does not work
        log(f"{configuration.name}: starting the wine server failed: {e}")


def calibrate(cells, cpu, recorder):
    """One short run of each (configuration, program). Returns {(name, program): Probe}."""
    probes = {}
    for configuration, program in cells:
        outcome = runner.execute(configuration.command(program, runner.CALIBRATION_COUNT), cpu,
                                 CALIBRATION_TIMEOUT)
        try:
            report = runner.report_of(outcome, runner.CALIBRATION_COUNT)
            probes[configuration.name, program] = runner.probe_of(report, outcome, runner.CALIBRATION_COUNT)
        except runner.RunError as e:
            log(f"{configuration.name} {program}: calibration failed, left out: {e}")
            recorder.fail(configuration.name, program, None, f"calibration: {e}")
    return probes


TWIN_SUFFIX = " twin"


def twin_of(configuration):
    """The first configuration once more, under its own name: its comparison with the first is the
    run's measured noise."""
    return build.Configuration(configuration.name + TWIN_SUFFIX, configuration.build_dir, configuration.config)


def schedule(cells, repetition):
    """The runs of one round: program by program, so that the runs compared with each other follow
    each other, every second round in the reverse order of the configurations, so that a steady drift
    of the machine's speed favours none of them."""
    order = []
    for program in dict.fromkeys(p for _, p in cells):
        runs = [(c, p) for c, p in cells if p == program]
        order += runs[::-1] if repetition % 2 else runs
    return order


def measure(cells, count, repetitions, cpu, recorder, timeouts):
    """Every round runs every (configuration, program) once, in the order of schedule."""
    for repetition in range(repetitions):
        start = time.monotonic()
        for configuration, program in schedule(cells, repetition):
            outcome = runner.execute(configuration.command(program, count[program]), cpu,
                                     timeouts.get((configuration.name, program), RUN_TIMEOUT))
            try:
                report = runner.report_of(outcome, count[program])
            except runner.RunError as e:
                log(f"{configuration.name} {program} round {repetition + 1}: {e}")
                recorder.fail(configuration.name, program, repetition, str(e))
                continue
            recorder.add(configuration.name, program, repetition, report)
        log(f"round {repetition + 1}/{repetitions}: {time.monotonic() - start:.1f} s")


@dataclasses.dataclass
class Calibrated:
    cells: list  # the (configuration, program) pairs whose calibration run worked
    count: dict  # {program: N}
    timeouts: dict  # {(configuration name, program): seconds}
    extra: dict  # fields of the results file
    notes: list  # hints for the report


def calibrate_counts(cells, args, recorder, measurement_start, twin=None):
    """Calibrates every cell, then picks the counts that fill what calibration left of the budget.
    The twin is not calibrated: it takes its original's probes."""
    probes = calibrate([(c, p) for c, p in cells if c is not twin], args.cpu, recorder)
    if twin is not None:
        original = twin.name[:-len(TWIN_SUFFIX)]
        probes.update({(twin.name, p): probe for (name, p), probe in list(probes.items()) if name == original})
    cells = [(c, p) for c, p in cells if (c.name, p) in probes]
    if not cells:
        return Calibrated([], {}, {}, {}, [])
    calibration_seconds = time.monotonic() - measurement_start
    plan = runner.plan(probes, args.repetitions, max(1.0, args.budget - calibration_seconds))
    count = plan.count
    timeouts = {key: max(60.0, 20 * (p.overhead_seconds + count[key[1]] * p.line_seconds))
                for key, p in probes.items()}
    extra = {"budget_seconds": args.budget, "fastest_batch_ms": round(plan.batch_seconds * 1000, 2)}
    log(f"count {', '.join(f'{p} {n}' for p, n in count.items())}: fastest batch "
        f"{plan.batch_seconds * 1000:.1f} ms, about {plan.predicted_seconds:.0f} s for "
        f"{args.repetitions} rounds")
    notes = []
    if plan.batch_seconds < runner.TARGET_BATCH_SECONDS:
        notes.append(f"the fastest cell's batch lasts {plan.batch_seconds * 1000:.2f} ms, under "
                     f"{runner.TARGET_BATCH_SECONDS * 1000:g} ms, where the first calls' warm-up can add 1% "
                     "or more to the times: a larger --budget or fewer --repetitions give longer batches")
    if calibration_seconds + plan.predicted_seconds > args.budget:
        notes.append(f"calibration ({calibration_seconds:.1f} s) and the {args.repetitions} rounds (about "
                     f"{plan.predicted_seconds:.0f} s, the programs' start-up included) take longer than "
                     f"the --budget of {args.budget:g} s: raise --budget or lower --repetitions")
    for note in notes:
        log(note)
    return Calibrated(cells, count, timeouts, extra, notes)


@dataclasses.dataclass
class Finished:
    status: int
    data: dict | None  # the results; None when nothing was measured
    path: str | None  # the results file
    written: bool = False


def run(args):
    """Builds, measures and writes the results file; if writing fails the results are still returned."""
    available = presets.load()
    names = choose(available, args.presets)
    cpu = args.cpu
    if cpu is not None and cpu not in os.sched_getaffinity(0):
        raise UsageError(f"--cpu {cpu}: not one of the processors this process may use")
    ctx = context.collect(cpu)  # before the builds load the machine
    path = args.results or results.default_path(os.path.join(SOURCE_DIR, "results"), ctx)
    results.check_writable(path)
    started = time.monotonic()
    skipped = [n for n in available if n not in names and available[n].check_build and not args.presets]
    log(f"presets: {', '.join(names)}" + (f" ({', '.join(skipped)}: a check build, choose it with --presets)"
                                           if skipped else ""))
    servers = runner.WineServers()
    try:
        configurations, threads, failed = prepare(names, available, args, servers)
        if not configurations:
            log("no configuration to measure")
            return Finished(1, None, None)
        for thread in threads:
            thread.join()
        twin = twin_of(configurations[0]) if args.twin else None
        measured = configurations + ([twin] if twin else [])
        cells = [(c, p) for p in PROGRAMS for c in measured]
        data = results.new(ctx, measured, {}, args.repetitions, budget_seconds=None,
                           twin=twin.name if twin else None, counts=None)
        if twin:
            data["configurations"][-1]["twin_of"] = configurations[0].name
        found = {}
        if args.counts:
            jobs = max(1, min(2, len(os.sched_getaffinity(0)))) if cpu is None else 1
            data["counts"], found = counts.count_all(configurations, PROGRAMS, cpu, jobs, log)
            if data["counts"]["tool"] is None:
                log("valgrind is not installed (Debian: valgrind): no counts")
            else:
                log(f"counted under callgrind in {data['counts']['seconds']:.1f} s")
        usage = context.CpuUsage()
        usage.start()
        measurement_start = time.monotonic()
        recorder = results.Recorder(data)
        if args.count:
            chosen = Calibrated(cells, {p: args.count for p in PROGRAMS}, {}, {}, [])
        else:
            chosen = calibrate_counts(cells, args, recorder, measurement_start, twin)
            if not chosen.cells:
                log("every calibration run failed")
                return Finished(1, None, None)
        data["count"] = {p: chosen.count[p] for p in PROGRAMS if p in chosen.count}
        data.update(chosen.extra)
        measure(chosen.cells, chosen.count, args.repetitions, cpu, recorder, chosen.timeouts)
        data["measurement_seconds"] = round(time.monotonic() - measurement_start, 1)
        results.add_counts(data, found)
        ctx["usage"] = usage.stop()
    finally:
        servers.stop()
    ctx["warnings"] = context.warnings(ctx, ctx.get("usage")) + chosen.notes
    data["total_seconds"] = round(time.monotonic() - started, 1)
    broken = failed or any(entry["failures"] for c in data["configurations"]
                           for entry in c["programs"].values())
    status = 1 if broken else 0
    try:
        results.save(data, path)
    except results.ResultsError as e:
        log(f"{e}; the report follows all the same")
        return Finished(1, data, path)
    log(f"results written to {path}")
    return Finished(status, data, path, True)
