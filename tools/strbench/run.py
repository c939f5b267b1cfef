"""The run command: builds the chosen presets, measures their programs in interleaved rounds and
writes a results file."""
from __future__ import annotations

import dataclasses
import os
import threading
import time

from . import (PROGRAMS, SOURCE_DIR, build, calibration, context, counts, filters, interrupt, known_rows, log, order,
               presets, results, runner, selection, timeouts)
from .errors import UsageError
from .progress import Progress

# Rounds of a run: 6 or more give a 95 % interval of the median and a sign test that can reach 5 %.
# Within the default budget, with four programs, the twin and wine, 48 and 64 rounds gave the
# tightest intervals; 96 left test2 batches too short for their warm-up to drop under 1 %.
ROUNDS = 64
BUDGET = 75.0  # seconds of calibration and measurement


@dataclasses.dataclass(frozen=True)
class Request:
    """What a run is asked to do, as plain values; the defaults are those of strbench run."""
    presets: list | None = None  # preset names, each item possibly comma-separated; None: the default ones
    allow_check_builds: bool = False
    count: int | None = None  # lines per batch; None: chosen by calibration
    repetitions: int = ROUNDS
    budget: float = BUDGET
    timeout: float | None = None  # seconds of one program run; None: from the budget and the calibration
    cpu: int | None = None
    build_root: str | None = None
    jobs: int | None = None
    no_build: bool = False
    results: str | None = None  # the results file; None: the default path
    twin: bool = True
    counts: bool = True
    programs: str | None = None  # --programs as given
    techniques: str | None = None  # --techniques as given
    baseline: str = "sprintf"
    reference: str | None = None  # the report's reference column; None: the first


def choose(available, requested):
    """The preset names to run: the requested ones, or every preset except check builds."""
    if not requested:
        return [name for name, p in available.items() if not p.check_build]
    names = [n.strip() for item in requested for n in item.split(",") if n.strip()]
    unknown = [n for n in names if n not in available]
    if unknown:
        raise UsageError(f"unknown preset(s) {', '.join(unknown)} (known: {', '.join(available)})")
    return list(dict.fromkeys(names))


def refuse_check_builds(names, available, allowed):
    """A check build's times say nothing about the techniques: it is measured only when allowed."""
    checks = [n for n in names if available[n].check_build]
    if checks and not allowed:
        raise UsageError(f"{', '.join(checks)}: a check build (sanitizers), whose times are not timing figures; "
                         "add --allow-check-builds to measure it all the same")
    return checks


def check_rows(chosen, baseline, programs=PROGRAMS, rows=None):
    """The programs to run: those whose rows (known_rows, or rows parsed from their reports) include
    one the filter keeps. Raises FilterError for a filter or a baseline that matches nothing."""
    rows = rows if rows is not None else {p: known_rows.KNOWN_ROWS.get(p) for p in programs}
    selected = [p for p in programs if chosen.program(p)]
    known = {p: rows[p] for p in selected if rows.get(p) is not None}
    unknown = [p for p in selected if rows.get(p) is None]
    kept = filters.check(chosen, known) if known and chosen.active else list(known)
    if not unknown:
        filters.check_baseline(baseline, {p: known[p] for p in kept})
    return [p for p in selected if p in kept or p in unknown]


def check_reference(reference, names, available, twin):
    """Refuses a reference column that the run's report will not have: one that none of the chosen
    presets (or the twin) is called, or a preset that is skipped because it cannot be built here."""
    if reference is None:
        return
    buildable = [n for n in names if not presets.problems(available[n])]
    first = buildable[0] if buildable else names[0]
    selection.reference_index(reference, selection.run_labels(names, first + TWIN_SUFFIX if twin else None))
    if reference in names and reference not in buildable:
        raise UsageError(f"--reference {reference!r}: cannot be built here: "
                         + "; ".join(presets.problems(available[reference])))


def prepare(names, available, build_root, no_build, jobs, servers, programs=PROGRAMS):
    """Configures and builds the presets side by side (much of a configure step waits on its probes
    and on wine); starts the wine servers in the background meanwhile. Returns (configurations in
    the order of names, threads, failed names)."""
    outcomes, workers, threads = {}, [], []

    def prepare_one(name, preset, build_dir):
        start = time.monotonic()
        try:
            if no_build:
                existing = build_dir or preset.default_binary_dir(SOURCE_DIR)
                configuration = build.read_configuration(name, existing)
            else:
                configuration = build.configure(preset, build_dir)
            if configuration.wine:
                # Wine's first start builds its prefix, which takes a while: overlap it with the builds.
                thread = threading.Thread(target=_start_wine, args=(servers, configuration), daemon=True)
                thread.start()
                threads.append(thread)
            if not no_build:
                build.build(configuration, jobs, programs)
        except build.BuildError as e:
            log(str(e))
            outcomes[name] = None
            return
        what = "found" if no_build else "built"
        log(f"{what} {name} ({configuration.runs_on}) in {time.monotonic() - start:.1f} s")
        config = configuration.config
        for hint in presets.library_hints(config.get("test4_features"), config.get("stdlib"), config.get("system")):
            log(f"{name}: {hint}")
        outcomes[name] = configuration

    for name in names:
        preset = available[name]
        missing = presets.problems(preset)
        if missing:
            log(f"skipping {name}: " + "; ".join(missing))
            continue
        build_dir = os.path.join(os.path.abspath(build_root), name) if build_root else None
        worker = threading.Thread(target=prepare_one, args=(name, preset, build_dir), daemon=True)
        worker.start()
        workers.append((name, worker))
    for _, worker in workers:
        worker.join()
    configurations = [outcomes[n] for n, _ in workers if outcomes.get(n) is not None]
    failed = [n for n, _ in workers if outcomes.get(n) is None]
    return configurations, threads, failed


def _start_wine(servers, configuration):
    try:
        servers.start(configuration)
    except Exception as e:  # the programs' runs will report what does not work
        log(f"{configuration.name}: starting the wine server failed: {e}")


TWIN_SUFFIX = " twin"


def twin_of(configuration):
    """The first configuration once more, under its own name: its comparison with the first is the
    run's measured noise."""
    return build.Configuration(configuration.name + TWIN_SUFFIX, configuration.build_dir, configuration.config)


def schedule(cells, repetition):
    """The runs of one round and its configuration order: program by program, so that the runs
    compared with each other follow each other, each program's runs in the round's row of a Williams
    design over the configurations (order.round_order), so that over a cycle each configuration
    takes each position, and follows each other one, equally often."""
    names = list(dict.fromkeys(c.name for c, _ in cells))
    names = order.round_order(names, repetition)
    rank = {name: i for i, name in enumerate(names)}
    runs = []
    for program in dict.fromkeys(p for _, p in cells):
        runs += sorted(((c, p) for c, p in cells if p == program), key=lambda run: rank[run[0].name])
    return runs, names


def measure(cells, count, repetitions, cpu, recorder, limits, predicted, progress, keep,
            guard=interrupt.NO_GUARD):
    """Every round runs every (configuration, program) once, in the order of schedule. limits and
    predicted: seconds per (configuration name, program); keep(report) gives the part of a report
    that is recorded. A run that fails is recorded as a failure of its round and the rounds go on."""
    progress.start("measuring", [predicted[c.name, p] for _ in range(repetitions) for c, p in cells],
                   repetitions)
    for repetition in range(repetitions):
        start = time.monotonic()
        runs, names = schedule(cells, repetition)
        recorder.round_order(repetition, names)
        for i, (configuration, program) in enumerate(runs):
            progress.step(f"{configuration.name} {program}")
            outcome = runner.execute(configuration.command(program, count[program]), cpu,
                                     limits[configuration.name, program])
            progress.done(round_finished=i == len(cells) - 1)
            with guard.critical():
                try:
                    report = runner.report_of(outcome, count[program])
                except runner.RunError as e:
                    progress.message(f"{configuration.name} {program} round {repetition + 1}: {e}")
                    recorder.fail(configuration.name, program, repetition, str(e))
                    continue
                kept = keep(report)
                if kept.rows:
                    recorder.add(configuration.name, program, repetition, kept)
        recorder.results["rounds_done"] = repetition + 1
        progress.message(f"round {repetition + 1}/{repetitions}: {time.monotonic() - start:.1f} s")
    progress.finish()


@dataclasses.dataclass
class Finished:
    status: int
    data: dict | None  # the results; None when nothing was measured
    path: str | None  # the results file
    written: bool = False
    chosen: filters.Filter = filters.Filter()


def run(request, guard=interrupt.NO_GUARD):
    """Builds, measures and writes the results file, as the Request asks; if writing fails the results
    are still returned.
    Everything that can be checked is checked before the first build. guard: the installed
    interrupt.Guard. When it stops the run, the rounds measured so far are saved, marked partial,
    and the status is the signal's."""
    available = presets.load()
    names = choose(available, request.presets)
    checks = refuse_check_builds(names, available, request.allow_check_builds)
    chosen = filters.make(request.programs, request.techniques, PROGRAMS)
    programs = check_rows(chosen, request.baseline)
    check_reference(request.reference, names, available, request.twin)
    cpu = request.cpu
    if cpu is not None and cpu not in os.sched_getaffinity(0):
        raise UsageError(f"--cpu {cpu}: not one of the processors this process may use")
    ctx = context.collect(cpu)  # before the builds load the machine
    path = request.results or results.default_path(os.path.join(SOURCE_DIR, "results"), ctx)
    results.check_writable(path)
    started = time.monotonic()
    skipped = [n for n in available if n not in names and available[n].check_build and not request.presets]
    log(f"presets: {', '.join(names)}" + (f" ({', '.join(skipped)}: a check build, choose it with --presets)"
                                           if skipped else ""))
    if chosen.active:
        log(f"programs: {', '.join(programs)}" + (f"; rows matching {chosen.techniques!r}"
                                                  if chosen.techniques is not None else ""))
    servers = runner.WineServers()
    progress = Progress()
    data = recorder = plan = error = None
    configurations, failed, found = [], [], {}
    try:
        configurations, threads, failed = prepare(names, available, request.build_root, request.no_build,
                                                  request.jobs, servers, programs)
        if not configurations:
            log("no configuration to measure")
            return Finished(1, None, None)
        for thread in threads:
            thread.join()
        twin = twin_of(configurations[0]) if request.twin else None
        measured = configurations + ([twin] if twin else [])
        cells = [(c, p) for p in programs for c in measured]
        data = results.new(ctx, measured, {}, request.repetitions, budget_seconds=None,
                           twin=twin.name if twin else None, counts=None)
        if twin:
            data["configurations"][-1]["twin_of"] = configurations[0].name
        if chosen.active:
            data["filter"] = chosen.record()
        recorder = results.Recorder(data)
        if request.counts:
            jobs = max(1, min(2, len(os.sched_getaffinity(0)))) if cpu is None else 1
            data["counts"], found = counts.count_all(configurations, programs, cpu, jobs, log,
                                                    request.timeout or timeouts.calibration(request.budget))
            found = {key: value for key, value in found.items()
                     if chosen.technique(key[2]) or key[2] == request.baseline}
            if data["counts"]["tool"] is None:
                log("valgrind is not installed (Debian: valgrind): no counts")
            else:
                log(f"counted under callgrind in {data['counts']['seconds']:.1f} s")
        usage = context.CpuUsage()
        usage.start()
        measurement_start = time.monotonic()
        probe_count = min(request.count or calibration.CALIBRATION_COUNT, calibration.CALIBRATION_COUNT)
        # The twin is not calibrated: it takes its original's probe.
        with progress:
            probes, rows = calibration.calibrate([(c, p) for c, p in cells if c is not twin], probe_count, cpu,
                                                 recorder, request.timeout or timeouts.calibration(request.budget),
                                                 progress)
        if twin:
            for (name, p), probe in list(probes.items()):
                if name == configurations[0].name:
                    probes[twin.name, p], rows[twin.name, p] = probe, rows[name, p]
        if not probes:
            log("every calibration run failed")
            return Finished(1, None, None)
        parsed = {}
        for (_, program), labels in rows.items():
            parsed.setdefault(program, []).extend(labels)
        kept = check_rows(chosen, request.baseline, programs, {p: parsed.get(p) for p in programs})
        cells = [(c, p) for c, p in cells if p in kept and (c.name, p) in rows
                 and any(map(chosen.technique, rows[c.name, p]))]
        plan = calibration.choose_counts(probes, cells, request.count, request.repetitions, request.budget,
                             time.monotonic() - measurement_start)
        if request.timeout:
            plan.timeouts = {(c.name, p): request.timeout for c, p in plan.cells}
        data["count"] = {p: plan.count[p] for p in PROGRAMS if p in plan.count}
        data.update(plan.extra)
        try:
            with progress:
                measure(plan.cells, plan.count, request.repetitions, cpu, recorder, plan.timeouts, plan.predicted,
                        progress, lambda report: filters.keep_report(report, chosen, request.baseline), guard)
        finally:
            data["measurement_seconds"] = round(time.monotonic() - measurement_start, 1)
            ctx["usage"] = usage.stop()
            results.add_counts(data, found)
    except interrupt.Interrupted:
        pass  # guard.received says which signal
    except Exception as e:  # a fault: what was measured is saved all the same, then it goes on up
        error = e
    finally:
        guard.settle()
        servers.stop()
    stopped = interrupt.Interrupted(guard.received) if guard.received else None
    if error is not None:
        if recorder is None or not recorder.measured:
            raise error
        if data["rounds_done"] < request.repetitions:
            recorder.stopped(data["rounds_done"], error=f"{type(error).__name__}: {error}")
    elif stopped:
        if recorder is None or not recorder.measured:
            log(f"{stopped.name}: stopped before any program was measured; no results file")
            return Finished(stopped.status, None, None)
        if data["rounds_done"] < request.repetitions:
            recorder.stopped(data["rounds_done"], signal_name=stopped.name)
            log(f"{stopped.name}: stopped after {data['rounds_done']} of {request.repetitions} rounds; "
                "the results so far are kept, marked partial")
    check_notes = [f"{c.name} is a check build (sanitizers): its times are not timing figures"
                   for c in configurations if c.name in checks]
    for entry in data["configurations"]:
        if entry["name"] in checks:
            entry["check_build"] = True
    ctx["warnings"] = context.warnings(ctx, ctx.get("usage")) + check_notes + (plan.notes if plan else [])
    data["total_seconds"] = round(time.monotonic() - started, 1)
    broken = failed or any(entry["failures"] for c in data["configurations"]
                           for entry in c["programs"].values())
    status = stopped.status if stopped else 1 if broken else 0
    if error is not None:
        _save_after(error, data, path, request.repetitions)
    try:
        results.save(data, path)
    except results.ResultsError as e:
        log(f"{e}; the report follows all the same")
        return Finished(stopped.status if stopped else 1, data, path, chosen=chosen)
    log(f"results written to {path}")
    return Finished(status, data, path, True, chosen)


def _save_after(error, data, path, repetitions):
    """Saves what a run measured before a fault stopped it, then raises the fault."""
    try:
        results.save(data, path)
    except results.ResultsError as e:
        log(f"{e}: the rounds measured so far are lost")
        raise error
    done = data["rounds_done"]
    what = f"the {done} of {repetitions} rounds measured" if done < repetitions else "the results"
    log(f"{what} are saved in {path}" + (", marked partial" if done < repetitions else ""))
    raise error
