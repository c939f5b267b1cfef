"""The run command: builds the chosen presets, measures their programs in interleaved rounds and
writes a results file."""
from __future__ import annotations

import dataclasses
import os
import threading
import time

from . import PROGRAMS, SOURCE_DIR, build, context, interrupt, log, presets, results, runner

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
        config = configuration.config
        for hint in presets.library_hints(config.get("test4_features"), config.get("stdlib"), config.get("system")):
            log(f"{name}: {hint}")
        configurations.append(configuration)
    return configurations, threads, failed


def _start_wine(servers, configuration):
    try:
        servers.start(configuration)
    except Exception as e:  # the programs' runs will report what does not work
        log(f"{configuration.name}: starting the wine server failed: {e}")


def calibrate(cells, cpu, recorder, timeout=CALIBRATION_TIMEOUT):
    """One short run of each (configuration, program). Returns {(name, program): Probe}."""
    probes = {}
    for configuration, program in cells:
        outcome = runner.execute(configuration.command(program, runner.CALIBRATION_COUNT), cpu, timeout)
        try:
            report = runner.report_of(outcome, runner.CALIBRATION_COUNT)
            probes[configuration.name, program] = runner.probe_of(report, outcome, runner.CALIBRATION_COUNT)
        except runner.RunError as e:
            log(f"{configuration.name} {program}: calibration failed, left out: {e}")
            recorder.fail(configuration.name, program, None, f"calibration: {e}")
    return probes


def measure(cells, count, repetitions, cpu, recorder, timeouts, guard=interrupt.NO_GUARD):
    """Round r runs every (configuration, program) once, so that a drift of the machine's speed
    hits every column alike. A run that fails is recorded as a failure of its round and the
    rounds go on."""
    for repetition in range(repetitions):
        start = time.monotonic()
        for configuration, program in cells:
            outcome = runner.execute(configuration.command(program, count[program]), cpu,
                                     timeouts.get((configuration.name, program), RUN_TIMEOUT))
            with guard.critical():
                try:
                    report = runner.report_of(outcome, count[program])
                except runner.RunError as e:
                    log(f"{configuration.name} {program} round {repetition + 1}: {e}")
                    recorder.fail(configuration.name, program, repetition, str(e))
                    continue
                recorder.add(configuration.name, program, repetition, report)
        recorder.results["rounds_done"] = repetition + 1
        log(f"round {repetition + 1}/{repetitions}: {time.monotonic() - start:.1f} s")


@dataclasses.dataclass
class Calibrated:
    cells: list  # the (configuration, program) pairs whose calibration run worked
    count: dict  # {program: N}
    timeouts: dict  # {(configuration name, program): seconds}
    extra: dict  # fields of the results file
    notes: list  # hints for the report


def calibrate_counts(cells, args, recorder, measurement_start):
    """Calibrates every cell, then picks the counts that fill what calibration left of the budget."""
    probes = calibrate(cells, args.cpu, recorder, args.timeout or CALIBRATION_TIMEOUT)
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
        notes.append(f"the fastest cell's batch lasts {plan.batch_seconds * 1000:.1f} ms, under the "
                     f"{runner.TARGET_BATCH_SECONDS * 1000:.0f} ms aim: a larger --budget or fewer "
                     "--repetitions give longer batches and steadier figures")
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


def run(args, guard=interrupt.NO_GUARD):
    """Builds, measures and writes the results file; if writing fails the results are still returned.
    guard: the installed interrupt.Guard. When it stops the run, the rounds measured so far are
    saved, marked partial, and the status is the signal's."""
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
    data = recorder = chosen = None
    failed = []
    try:
        configurations, threads, failed = prepare(names, available, args, servers)
        if not configurations:
            log("no configuration to measure")
            return Finished(1, None, None)
        for thread in threads:
            thread.join()
        cells = [(c, p) for c in configurations for p in PROGRAMS]
        usage = context.CpuUsage()
        usage.start()
        measurement_start = time.monotonic()
        data = results.new(ctx, configurations, {}, args.repetitions, budget_seconds=None)
        recorder = results.Recorder(data)
        if args.count:
            chosen = Calibrated(cells, {p: args.count for p in PROGRAMS}, {}, {}, [])
        else:
            chosen = calibrate_counts(cells, args, recorder, measurement_start)
            if not chosen.cells:
                log("every calibration run failed")
                return Finished(1, None, None)
        if args.timeout:
            chosen.timeouts = {(c.name, p): args.timeout for c, p in chosen.cells}
        data["count"] = {p: chosen.count[p] for p in PROGRAMS if p in chosen.count}
        data.update(chosen.extra)
        try:
            measure(chosen.cells, chosen.count, args.repetitions, cpu, recorder, chosen.timeouts, guard)
        finally:
            data["measurement_seconds"] = round(time.monotonic() - measurement_start, 1)
            ctx["usage"] = usage.stop()
    except interrupt.Interrupted:
        pass  # guard.received says which signal
    finally:
        guard.settle()
        servers.stop()
    stopped = interrupt.Interrupted(guard.received) if guard.received else None
    if stopped:
        if recorder is None or not recorder.measured:
            log(f"{stopped.name}: stopped before any program was measured; no results file")
            return Finished(stopped.status, None, None)
        if data["rounds_done"] < args.repetitions:
            recorder.interrupted(data["rounds_done"], stopped.name)
            log(f"{stopped.name}: stopped after {data['rounds_done']} of {args.repetitions} rounds; "
                "the results so far are kept, marked partial")
    ctx["warnings"] = context.warnings(ctx, ctx.get("usage")) + chosen.notes
    data["total_seconds"] = round(time.monotonic() - started, 1)
    broken = failed or any(entry["failures"] for c in data["configurations"]
                           for entry in c["programs"].values())
    status = stopped.status if stopped else 1 if broken else 0
    try:
        results.save(data, path)
    except results.ResultsError as e:
        log(f"{e}; the report follows all the same")
        return Finished(stopped.status if stopped else 1, data, path)
    log(f"results written to {path}")
    return Finished(status, data, path, True)
