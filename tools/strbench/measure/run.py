"""The run command: builds the chosen presets, measures their programs in interleaved rounds and
writes a results file."""
from __future__ import annotations

import collections
import contextlib
import dataclasses
import json
import os
import shutil
import sys
import tempfile
import time

from strbench import PROGRAMS, SOURCE_DIR, build_root_of, children, leftovers, log, results_dir, write
from strbench.build import cmake, lock, presets, try_tree
from strbench.measure import calibration, copies, counts, design, in_process, interrupt, placement, runner, timeouts
from strbench.data import context, filters, journal, known_rows, parse, results
from strbench.stats import noise as held_out, order
from strbench.analysis import selection
from strbench.build import against, source_ref
from strbench.errors import TryRefused, UsageError
from strbench.measure.progress import Progress

# Rounds of a run: 6 or more give a 95 % interval of the median and a sign test that can reach 5 %.
# Within the default budget, with four programs, the twin and wine, 48 and 64 rounds gave the
# tightest intervals; 96 left test2 batches too short for their warm-up to drop under 1 %.
ROUNDS = 64
# Without --repetitions a run measures fewer rounds, down to this, where ROUNDS would leave the batches
# too short for the budget: 32 rounds gave intervals twice as wide as 48 or 64, fewer would widen them more.
FEWEST_ROUNDS = 32
BUDGET = 75.0  # seconds of calibration and measurement


@dataclasses.dataclass(frozen=True)
class Request:
    """What a run is asked to do, as plain values; the defaults are those of strbench run."""
    presets: list | None = None  # preset names, each item possibly comma-separated; None: the default ones
    allow_check_builds: bool = False
    count: int | None = None  # lines per batch; None: chosen by calibration
    repetitions: int | None = None  # None: ROUNDS, or fewer (FEWEST_ROUNDS at least) to fit the budget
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
    label: str | None = None  # the run's name in the results file, which merged reports show
    against: str | None = None  # REF: a commit or another source tree, measured beside each preset
    samples: int | None = None  # runs (or passes) of each cell a round; None: chosen from the budget
    try_sources: tuple = ()  # strbench try: the technique files (absolute paths); the try programs are measured
    instrument: str = in_process.DEFAULT  # what times --against REF's native pairs, and try's (in_process.INSTRUMENTS)


def choose(available, requested):
    """The preset names to run: the requested ones, or every preset except check builds."""
    if not requested:
        return [name for name, p in available.items() if not p.check_build]
    names = [n.strip() for item in requested for n in item.split(",") if n.strip()]
    unknown = [n for n in names if n not in available]
    if unknown:
        raise UsageError(f"unknown preset(s) {', '.join(unknown)} (known: {', '.join(available)})")
    return list(dict.fromkeys(names))


def refuse_unrunnable(names, available, requested):
    """Presets named with --presets none of which can run here (a 32-bit Windows build on a kernel
    without 32-bit programs) are refused; among runnable ones such a preset is left out, as a missing
    compiler leaves its preset out."""
    if not requested:
        return
    refused = {n: presets.kernel_problem(available[n], available.values()) for n in names}
    if refused and all(refused.values()):
        raise UsageError("; ".join(f"{n}: {why}" for n, why in refused.items()))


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
    buildable = [n for n in names if not presets.run_problems(available[n], available)]
    first = buildable[0] if buildable else names[0]
    selection.reference_index(reference, selection.run_labels(names, first + TWIN_SUFFIX if twin else None))
    if reference in names and reference not in buildable:
        raise UsageError(f"--reference {reference!r}: cannot be built here: "
                         + "; ".join(presets.run_problems(available[reference], available)))


@dataclasses.dataclass(frozen=True)
class Budget:
    """The run's time as its request gives it, read in this one place: the seconds of calibration and
    measuring (--budget), a program run's timeout where --timeout fixes it."""
    seconds: float
    timeout: float | None = None

    @classmethod
    def of(cls, request):
        return cls(request.budget, request.timeout)

    def calibration_timeout(self):
        """A calibration or counting run's timeout."""
        return self.timeout or timeouts.calibration(self.seconds)

    def check_timeout(self):
        """The try programs' line check's timeout."""
        return self.timeout or try_tree.CHECK_TIMEOUT

    def left(self, started, now):
        """The seconds left at now of a budget whose time started at started."""
        return self.seconds - (now - started)


@dataclasses.dataclass
class Setup:
    """What the checks before the first build decided: the presets, the filter applied once, the
    programs, the context and the results path."""
    request: Request
    jobs: list  # cmake.BuildJob
    checks: list  # the check builds among them
    chosen: filters.Filter
    programs: list
    context: dict
    path: str
    started: float
    ref: source_ref.Ref | None = None  # --against
    budget: Budget = Budget(BUDGET)  # the request's, read once


def programs_of(request):
    """The programs a run measures: the suite's, or the try programs of the technique files."""
    return try_tree.PROGRAMS if request.try_sources else PROGRAMS


def jobs_of(names, available):
    """The BuildJobs of the chosen presets, from this repository."""
    return [cmake.BuildJob(name, available[name], None, name) for name in names]


def setup(request, clock=time.monotonic):
    """Everything that can be checked before the first build; the run's time starts on clock."""
    available = presets.load()
    names = choose(available, request.presets)
    checks = refuse_check_builds(names, available, request.allow_check_builds)
    refuse_unrunnable(names, available, request.presets)
    measured = programs_of(request)
    chosen = filters.make(request.programs, request.techniques, measured)
    programs = check_rows(chosen, request.baseline, measured)
    check_reference(request.reference, names, available, request.twin)
    against.check(request.against, request.no_build)
    ref = source_ref.resolve(request.against) if request.against else None
    cpu = request.cpu
    if cpu is not None and cpu not in os.sched_getaffinity(0):
        raise UsageError(f"--cpu {cpu}: not one of the processors this process may use")
    ctx = context.collect(cpu)  # before the builds load the machine
    path = request.results or results.default_path(results_dir(), ctx)
    results.check_writable(path)
    started = clock()
    skipped = [n for n in available if n not in names and available[n].check_build and not request.presets]
    log(f"presets: {', '.join(names)}" + (f" ({', '.join(skipped)}: a check build, choose it with --presets)"
                                           if skipped else ""))
    own = [n for n in names if available[n].user and not request.presets]
    if own:
        log(f"{', '.join(own)}: {'presets' if len(own) > 1 else 'a preset'} of your CMakeUserPresets.json, which a run "
            "without --presets measures beside the repository's; --presets names the ones to measure")
    if chosen.active:
        log(f"programs: {', '.join(programs)}" + (f"; rows matching {chosen.techniques!r}"
                                                  if chosen.techniques is not None else ""))
    return Setup(request, jobs_of(names, available), checks, chosen, programs, ctx, path,
                 started, ref, Budget.of(request))


@dataclasses.dataclass
class Prepared:
    """The configurations built, the twin, and the (configuration, program) cells to measure."""
    configurations: list  # cmake.BuildTree, in the order of the jobs
    failed: list  # names of the jobs that failed to build
    twin: cmake.BuildTree | None
    cells: list  # (cmake.BuildTree, program), program by program, the twin last
    known: dict = dataclasses.field(default_factory=dict)  # {(name, program): known_rows.Known} where known
    not_measured: list = dataclasses.field(default_factory=list)  # results.not_measured entries, job order
    notes: list = dataclasses.field(default_factory=list)  # the run's warnings about what was built

    @property
    def measured(self):
        return self.configurations + ([self.twin] if self.twin else [])


CHECKED = "line checked against sprintf's, byte for byte"


def _checked(configuration, job, no_build, build_jobs, notes, check_timeout):
    """The user's rows of a try tree that its line check passed. A refused row is named and left out
    of the programs (try_tree.leave_out), the rest measured; without a build (--no-build) or where no
    row passed, the configuration is refused as a whole (TryRefused)."""
    try:
        records = try_tree.check(configuration, check_timeout)
    except TryRefused as e:
        if no_build or not try_tree.checked_rows(e.records):
            raise
        refused = try_tree.refused_rows(e.records)
        kept = try_tree.leave_out(configuration, e.records, build_jobs, job.source_dir or SOURCE_DIR)
        named = ", ".join(f"`{label}` ({status.replace('_', ' ')})" for label, status in refused.items())
        detail = str(e).split(":\n", 1)[1].splitlines()[0] if ":\n" in str(e) else ""
        note = (f"{job.name}: the line check refused {named}, left out; the other rows are measured"
                + (f" ({detail})" if detail else ""))
        log(note)
        notes.append(note)
        rows = kept
    else:
        rows = try_tree.user_rows(records)
    log(f"{job.name}: {', '.join(f'`{r}`' for r in rows)}: {CHECKED}")
    return rows


def prepare(request, jobs, servers, programs=PROGRAMS):
    """Configures and builds the jobs side by side (much of a configure step waits on its probes and
    on wine), as the request (Request) asks: its build root, --no-build, build jobs, twin; starts the
    wine servers in the background meanwhile, and waits for them. A job's source_dir, when given, is
    the source tree it is configured from. The request's try_sources: each job's try tree instead,
    built with these technique files, its rows checked (try_tree.check) before any is timed, in at
    most the run's --timeout (Budget.check_timeout)."""
    build_root, no_build, build_jobs = request.build_root, request.no_build, request.jobs
    twin, try_sources, check_timeout = request.twin, request.try_sources, Budget.of(request).check_timeout()
    outcomes, workers, threads, declared, reasons, notes = {}, [], [], {}, {}, []

    def prepare_one(job, build_dir):
        start = time.monotonic()
        try:
            if try_sources and no_build:
                configuration = cmake.read_configuration(job.name, try_tree.tree(job.name, build_root))
            elif try_sources and job.source_dir:  # REF's try programs, with the files as they are at REF
                configuration = try_tree.configure(job.preset, try_tree.at_ref(try_sources, job.source_dir), None,
                                                   job.source_dir, job.name)
            elif try_sources:
                configuration = try_tree.configure(job.preset, try_sources, build_root)
            elif no_build:
                existing = build_dir or job.preset.default_binary_dir(job.source_dir or SOURCE_DIR)
                configuration = cmake.read_configuration(job.name, existing)
            else:
                configuration = cmake.configure(job.preset, build_dir, **_source(job))
            if configuration.name != job.name:
                configuration = cmake.BuildTree(job.name, configuration.build_dir, configuration.config)
            if configuration.wine:
                # Wine's first start builds its prefix, which takes a while: overlap it with the builds.
                threads.append(children.Worker(_start_wine, servers, configuration).start())
            if try_sources:
                if not no_build:
                    try_tree.build(configuration, build_jobs, job.source_dir or SOURCE_DIR)
                declared[job.name] = _checked(configuration, job, no_build, build_jobs, notes, check_timeout)
            elif not no_build:
                cmake.build(configuration, build_jobs, programs)
        except (cmake.BuildError, OSError) as e:
            if isinstance(e, OSError):  # a tree that the checks before found writable, and then was not
                e = cmake.BuildError(f"{job.name}: {e.filename or 'the build tree'}: {e.strerror or e}")
            if not children.ended():  # else a stop killed its steps: the stop says so
                log(str(e))
            outcomes[job.name] = None
            reasons[job.name] = failure_reason(job.name, e)
            return
        what = "found" if no_build else "built"
        log(f"{what} {job.label or job.name} ({configuration.runs_on}) in {time.monotonic() - start:.1f} s")
        config = configuration.config
        for hint in presets.library_hints(config.get("test4_features"), config.get("stdlib"), config.get("system"),
                                          config.get("test4_absent")):
            log(f"{job.name}: {hint}")
            if "is installed" in hint:  # a probe's result that the report must not pass over
                notes.append(f"{job.name}: {hint}")
        outcomes[job.name] = configuration

    skipped = {}

    try:
        for job in jobs:
            missing = presets.run_problems(job.preset)
            if missing:
                log(f"skipping {job.name}: " + "; ".join(missing))
                skipped[job.name] = missing
                continue
            worker = children.Worker(prepare_one, job, build_dir_of(job, build_root))
            workers.append((job.name, worker))  # before it starts: a signal as it starts leaves it to join
            worker.start()
        children.join([w for _, w in workers])
        children.join(threads)
    except BaseException:  # a signal, which ends their children: REF's sources go only after them
        children.join([w for _, w in workers])
        children.join(threads)
        raise
    configurations = [outcomes[n] for n, _ in workers if outcomes.get(n) is not None]
    failed = [n for n, _ in workers if outcomes.get(n) is None]
    first_twin = twin_of(configurations[0], programs) if twin and configurations else None
    measured = configurations + ([first_twin] if first_twin else [])
    originals = {c.name: c.name for c in configurations}
    if first_twin:
        originals[first_twin.name] = configurations[0].name
    known = {(c.name, p): known_rows.known(p, c.config, declared.get(originals[c.name]))
             for c in measured for p in programs}
    not_measured = [results.not_measured_entry(job.name, "skipped", "; ".join(skipped[job.name]),
                                               [p for m in skipped[job.name] for p in presets.packages_in(m)])
                    if job.name in skipped else results.not_measured_entry(job.name, "failed", reasons[job.name])
                    for job in jobs if job.name in skipped or job.name in failed]
    return Prepared(configurations, failed, first_twin, [(c, p) for p in programs for c in measured],
                    {key: value for key, value in known.items() if value is not None}, not_measured, notes)


def failure_reason(name, error):
    """A failed job's reason in one line: the error's first line, with the first error line of the log
    tail it carries (CMake's, the compiler's) where there is one."""
    lines = str(error).splitlines() or [""]
    head = lines[0].removeprefix(f"{name}: ").rstrip(":")
    detail = next((line.strip() for line in lines[1:] if "error" in line.lower()), None)
    return head + (f": {detail}" if detail else "")


def build_dir_of(job, build_root):
    """The build tree --build-root gives a job; None: its preset's own. Another source tree's build
    trees stay beside it."""
    return os.path.join(os.path.abspath(build_root), job.name) if build_root and not job.source_dir else None


def trees_of(jobs, build_root, no_build, try_sources=()):
    """The build trees the run configures, builds or runs: those of the jobs it can build (another
    source tree's are its own, made for the run); with no_build only those there are."""
    found = []
    for job in jobs:
        if job.source_dir or presets.run_problems(job.preset):
            continue
        if try_sources:
            tree = try_tree.tree(job.name, build_root)
        else:
            tree = build_dir_of(job, build_root) or job.preset.default_binary_dir(SOURCE_DIR)
        if not no_build or os.path.isdir(tree):
            found.append(tree)
    return found


def _source(job):
    """The configure step's source tree, when it is not this repository."""
    return {"source_dir": job.source_dir} if job.source_dir else {}


def _start_wine(servers, configuration):
    try:
        servers.start(configuration)
    except Exception as e:  # the programs' runs will report what does not work
        log(f"{configuration.name}: starting the wine server failed: {e}")


TWIN_SUFFIX = " twin"


TWIN_DIR = "twin"  # in the first configuration's build tree: the twin's copies of its programs


def twin_of(configuration, programs=()):
    """The first configuration once more, under its own name: its comparison with the first is the
    run's measured noise. It runs fresh copies of the programs, files of their own: two files of one
    build can differ in speed by a percent or two for a while (where their pages lie), as two builds
    do, and a twin that ran the same files would not see it. Where the copies cannot be made (a tree
    that cannot be written), the twin runs the same files."""
    bin_dir = os.path.join(configuration.build_dir, TWIN_DIR, "bin")
    suffix = configuration.config.get("executable_suffix", "")
    try:
        os.makedirs(bin_dir, exist_ok=True)
        for program in programs:
            source = configuration.program(program)
            target = os.path.join(bin_dir, program + suffix)
            if os.path.exists(source):
                partial = target + ".partial"
                shutil.copy2(source, partial)
                os.replace(partial, target)
            elif os.path.exists(target):  # an earlier build's: the twin would measure it
                os.remove(target)
    except OSError as e:
        log(f"{configuration.name}{TWIN_SUFFIX}: runs the same files, copying them failed: {e}")
        bin_dir = configuration.config["bin_dir"]
    return cmake.BuildTree(configuration.name + TWIN_SUFFIX, configuration.build_dir,
                           {**configuration.config, "bin_dir": bin_dir, cmake.TWIN_KEY: True})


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


@dataclasses.dataclass(frozen=True)
class Rounds:
    """What the measuring phase is asked to run (measure)."""
    cells: list  # (Configuration, program)
    count: dict  # {program: lines per batch}
    repetitions: int
    cpu: int | None
    limits: dict  # {(configuration name, program): a run's timeout}
    predicted: dict  # {(configuration name, program): a run's predicted seconds}
    keep: object  # keep(report): the part of a report that is recorded
    pacer: design.Pacer | None = None  # the samples of each round; None: one run a round
    known: dict = dataclasses.field(default_factory=dict)  # {(name, program): known_rows.Known}
    files: object = None  # the files the runs take (copies.Rotation); None: each its own file
    on_round: object = None  # on_round(repetition) as each round ends (the journal)
    hosted: object = None  # in_process.Hosted: the cells its host times instead of their programs
    processor: object = runner.this_processor  # processor(): where a block runs without a --cpu, or None


def measure(rounds, recorded, recorder, progress, guard=interrupt.NO_GUARD, execute=runner.execute,
            clock=time.monotonic, ended=None):
    """Every round of rounds (Rounds) runs every (configuration, program) in the order of schedule,
    each through execute(command, cpu, timeout, env=...): program by program, the configurations' runs
    alternating (A B A B ...), as many of each as the pacer (design.Pacer) gives the round, or passes
    of the table shared out over two runs (or one) where start-up is expensive (design.Design.passes_of);
    once without a pacer. A cell's value of
    the round is the median of its runs' (and passes') values. A run that fails is recorded as a
    failure of its round, named on the progress stream, and the rounds go on: a report whose rows are
    not the program's known rows fails alone. recorded (the Results) counts the rounds done. A program's
    block of a round runs on one processor (cpu, else rounds.processor() as the block begins). Each side
    starts alike (runner.alike, runner.pad_of); its runs take its files (rounds.files: placement
    variants or copies, some made again as each round begins: copies.Rotation.turn_over) in turn, and
    each run's placement offset is recorded. The host's cells
    (rounds.hosted) are recorded round by round, then made again from every round once they stop
    (in_process.Hosted.revised): a journal holds them as first recorded. ended(time), where given, learns
    when the rounds stopped, before that."""
    cells, repetitions, pacer = rounds.cells, rounds.repetitions, rounds.pacer
    used = []
    files = rounds.files or copies.Own()
    planned = [rounds.predicted[c.name, p] for _ in range(repetitions) for c, p in cells
               for _ in range(pacer.design.runs[c.name] if pacer else 1)]
    progress.start("measuring", planned, repetitions)
    files.renew()
    offsets = placement.Offsets()
    try:
        _rounds(rounds, files, recorded, recorder, progress, guard, execute, clock, offsets, used)
    finally:
        if ended:
            ended(clock())
        if rounds.hosted:
            _revise(rounds, recorder, guard)
        for configuration, program in cells:
            key = configuration.name, program
            placed = rounds.hosted.variants if rounds.hosted and rounds.hosted.takes(*key) else files.variants
            found = offsets.offsets(*key, placed.get(key))
            if found:
                recorder.placements(configuration.name, program, found)
            paired = rounds.hosted.pairs(*key) if rounds.hosted and rounds.hosted.takes(*key) else {}
            if paired:
                recorder.placement_pairs(configuration.name, program, paired)
    progress.finish()
    if pacer and used and {min(used), max(used)} != {pacer.design.samples}:
        log(f"{min(used)}-{max(used)} samples a round, for the {pacer.design.samples} planned, to fill the budget at "
            "the pace the rounds kept")


def _revise(rounds, recorder, guard):
    """The host's rounds made again from all of them (in_process.Hosted.revised) in place of their first
    values: all of them, or where making them fails, none (said)."""
    try:
        revised = rounds.hosted.revised()
    except Exception as e:  # noqa: BLE001 (the rounds as first recorded stand)
        log(f"in-process: the rounds stand as first recorded, making them again failed: {e!r}")
        return
    with guard.critical():
        for (name, program), by_round in revised.items():
            for repetition, report in sorted(by_round.items()):
                recorder.revise(name, program, repetition, rounds.keep(report))


def twice_a_side(slots, program):
    """Whether every side of the program's block in slots runs twice or more in it. Only then does each
    placement variant's offset come from the round itself (measure/placement.py), so that a block held on
    one processor, which can keep its speed for many rounds, cannot move the offsets (docs/trust.md, "One
    processor a block")."""
    runs = collections.Counter(c.name for c, p in slots if p == program)
    return bool(runs) and min(runs.values()) >= 2


def allowed(processor):
    """processor where this process may run on it, else None (its affinity narrowed since)."""
    return processor if processor is not None and processor in os.sched_getaffinity(0) else None


def _rounds(rounds, files, recorded, recorder, progress, guard, execute, clock, offsets, used):
    """measure's rounds; offsets (placement.Offsets) gathers each round's runs by placement variant."""
    cells, count, repetitions, cpu, pacer = rounds.cells, rounds.count, rounds.repetitions, rounds.cpu, rounds.pacer
    limits, keep, on_round, known = rounds.limits, rounds.keep, rounds.on_round, rounds.known or {}
    hosted = rounds.hosted
    samples = 1
    half_of = held_out.halves(repetitions, order.cycle_length(len(dict.fromkeys(c.name for c, _ in cells))))
    width = runner.path_width(c.program(p) for c, p in cells)  # every side starts alike (runner.alike)
    for repetition in range(repetitions):
        start = clock()
        files.turn_over(repetition)  # within the round's time: the pacer counts it
        if hosted:
            hosted.turn_over(repetition)
        if pacer:
            samples = pacer.samples()
            used.append(samples)
            runs = pacer.design.at(samples)[0]
        else:
            runs = {}
        order_, names = schedule(cells, repetition)
        recorder.round_order(repetition, names)
        slots = slotted(order_, runs)
        reports, variants, slot = {}, {}, collections.Counter()
        for i, (configuration, program) in enumerate(slots):
            name = configuration.name
            passes = pacer.design.passes_of(name, samples, slot[name, program]) if pacer else 1
            if i == 0 or slots[i - 1][1] != program:  # a program's block: all its runs on one processor
                block_cpu = cpu if cpu is not None or not twice_a_side(slots, program) else allowed(rounds.processor())
            progress.step(f"{name} {program}")
            in_host = hosted is not None and hosted.takes(name, program)
            if in_host:
                hosted.run(configuration, program, block_cpu, execute)
            else:
                command = files.command(configuration, program, count[program], half_of[repetition])
                if not configuration.emulator:  # under an emulator the kernel starts the emulator, not the program
                    command = runner.alike(command, width)
                slot[name, program] += 1  # the k-th run of each side of the program's block shares its pad
                pad = runner.pad_of(repetition, slot[name, program])
                outcome = execute(command, block_cpu, limits[name, program],
                                  env=runner.environment(passes, pad))
            progress.done(round_finished=i == len(slots) - 1)
            with guard.critical():
                try:
                    report = (hosted.report(configuration, program) if in_host else runner.report_of(
                        outcome, count[program], passes, known.get((name, program))))
                    reports.setdefault((name, program), []).append(report)
                    variants.setdefault((name, program), []).append(
                        (hosted if in_host else files).variant(configuration, program))
                except runner.RunError as e:
                    progress.message(f"{name} {program} round {repetition + 1}: {e}")
                    recorder.fail(name, program, repetition, str(e))
                if i + 1 == len(slots) or slots[i + 1][1] != program:
                    paired = hosted.round_values(program, repetition) if hosted else {}
                    for (n, p), done in reports.items():  # the program's block ends: its cells' medians
                        kept = keep(paired.get((n, p)) or parse.median_of(done))
                        offsets.add(n, p, [keep(r) for r in done], variants[n, p], kept)
                        refused = recorder.add(n, p, repetition, kept) if kept.rows else None
                        if refused:
                            progress.message(f"{n} {p} round {repetition + 1}: {refused}")
                    reports, variants = {}, {}
        recorded.record_rounds_done(repetition + 1)
        if on_round:
            with guard.critical():
                on_round(repetition)
        took = clock() - start
        if pacer:
            pacer.done(took, samples)
        progress.message(f"round {repetition + 1}/{repetitions}: {took:.1f} s")


def slotted(order_, runs):
    """The round's runs with each configuration's samples: program by program, runs[name] passes over
    the program's configurations in their order, a configuration leaving the later passes once its
    runs are done."""
    out = []
    for program in dict.fromkeys(p for _, p in order_):
        block = [(c, p) for c, p in order_ if p == program]
        for slot in range(max(runs.get(c.name, 1) for c, _ in block)):
            out += [(c, p) for c, p in block if slot < runs.get(c.name, 1)]
    return out


@dataclasses.dataclass
class Finished:
    status: int
    data: results.Results | None  # the results, validated; None when nothing was measured
    path: str | None  # the results file
    written: bool = False
    chosen: filters.Filter = filters.Filter()


def count(setup_, prepared, recorded):
    """The counting phase: every native program under callgrind, the counts recorded. Returns
    {(configuration, program, technique, input set): counts.PerLine} of the rows the filter keeps."""
    request = setup_.request
    if not request.counts:
        return {}
    jobs = max(1, min(2, len(os.sched_getaffinity(0)))) if request.cpu is None else 1
    section, found = counts.count_all(prepared.configurations, setup_.programs, request.cpu, jobs, log,
                                      setup_.budget.calibration_timeout())
    found = {key: value for key, value in found.items()
             if setup_.chosen.technique(key[2]) or key[2] == request.baseline}
    recorded.record_counts(section)
    if section["tool"] is None:
        if any(e["status"] == "failed" for e in section["configurations"].values()):
            log(f"counting failed: {counts.NO_VALGRIND}")
    else:
        log(f"counted under callgrind in {section['seconds']:.1f} s")
    return found


@dataclasses.dataclass
class Calibrated:
    """The calibration phase's plan: the cells that calibrated, their counts, timeouts and predictions."""
    plan: calibration.Calibrated
    started: float  # when calibration started: the measuring time's start
    known: dict = dataclasses.field(default_factory=dict)  # Prepared.known
    pacer: design.Pacer | None = None  # the measuring phase's, once it started
    ended: float | None = None  # when the rounds stopped: the measuring time's end


def calibrate(setup_, prepared, recorded, progress, execute=runner.execute, clock=time.monotonic):
    """One short run of each cell (the twin takes its original's), then the counts that fill the
    budget; the plan is recorded. None when every calibration run failed. execute and clock: as
    calibration.calibrate takes them."""
    request, chosen, twin = setup_.request, setup_.chosen, prepared.twin
    started = clock()
    probe_count = min(request.count or calibration.CALIBRATION_COUNT, calibration.CALIBRATION_COUNT)
    with progress:
        probes, rows = calibration.calibrate([(c, p) for c, p in prepared.cells if c is not twin], probe_count,
                                             request.cpu, recorded.recorder(),
                                             setup_.budget.calibration_timeout(), progress,
                                             clock, execute, prepared.known)
    if twin:
        original = prepared.configurations[0].name
        for (name, p), probe in list(probes.items()):
            if name == original:
                probes[twin.name, p], rows[twin.name, p] = probe, rows[name, p]
    if not probes:
        log("every calibration run failed")
        return None
    parsed = {}
    for (_, program), labels in rows.items():
        parsed.setdefault(program, []).extend(labels)
    kept = check_rows(chosen, request.baseline, setup_.programs, {p: parsed.get(p) for p in setup_.programs})
    cells = [(c, p) for c, p in prepared.cells if p in kept and (c.name, p) in rows
             and any(map(chosen.technique, rows[c.name, p]))]
    names = dict.fromkeys(c.name for c, _ in cells)
    samples = request.samples or (1 if request.count else None)  # --count alone: one run a round
    plan = calibration.choose_design(probes, cells, request.count, samples, request.repetitions or ROUNDS,
                                     setup_.budget.seconds, clock() - started,
                                     None if request.repetitions else FEWEST_ROUNDS, order.cycle_length(len(names)),
                                     compared(list(names), twin and twin.name, prepared.configurations[0].name,
                                              request.reference, setup_.ref and "@" + setup_.ref.name))
    if setup_.budget.timeout:
        plan.timeouts = {(c.name, p): setup_.budget.timeout for c, p in plan.cells}
    planned = {p: plan.count[p] for p in PROGRAMS + try_tree.PROGRAMS if p in plan.count}
    recorded.record_plan(planned, plan.extra.get("budget_seconds"),
                         plan.extra["fastest_batch_ms"], plan.extra["predicted_seconds"], plan.repetitions,
                         plan.design.samples, {n: k for n, k in plan.design.passes.items() if k > 1},
                         plan.design.record())
    return Calibrated(plan, started, prepared.known)


def compared(names, twin, original, reference=None, ref_suffix=None):
    """The comparisons a run's report makes, (name, name) each: the twin against its original, a
    configuration of --against REF (its name ending in ref_suffix) against its own at this tree, every
    other against the reference column (reference, else the first)."""
    first = reference if reference in names else names[0] if names else None
    pairs = []
    for name in names:
        if name == twin:
            pairs.append((name, original))
        elif ref_suffix and name.endswith(ref_suffix):
            pairs.append((name, name.removesuffix(ref_suffix)))
        elif name != first:
            pairs.append((first, name))
    return pairs


def measure_rounds(setup_, calibrated, recorded, recorder, progress, guard, execute=runner.execute,
                   clock=time.monotonic, journal_=None):
    """The measuring phase: the rounds of the plan (measure), each appended to the journal as it ends."""
    request, chosen, plan = setup_.request, setup_.chosen, calibrated.plan
    left = setup_.budget.left(calibrated.started, clock())
    pacer = calibrated.pacer = design.Pacer(plan.design, left) if plan.design else None

    def journaled(repetition):
        if journal_ is None or journal_.stopped:
            return
        try:
            journal_.add_round(recorded, repetition, round(clock() - calibrated.started, 1))
        except OSError as e:
            log(f"{journal_.path}: cannot append to the journal ({e.strerror or e}); a kill from now on loses the "
                f"rounds after round {journal_.rounds}")
            journal_.stop()

    hosted = in_process.for_run(request.instrument, setup_.ref, plan, recorder, TWIN_SUFFIX, bool(request.try_sources))
    with progress:
        measure(Rounds(plan.cells, plan.count, plan.repetitions, request.cpu, plan.timeouts, plan.predicted,
                       lambda report: filters.keep_report(report, chosen, request.baseline), pacer, calibrated.known,
                       copies.Rotation([(c, p) for c, p in plan.cells if not (hosted and hosted.takes(c.name, p))]),
                       journaled, hosted),
                recorded, recorder, progress, guard, execute, clock,
                ended=lambda when: setattr(calibrated, "ended", when))


def start_journal(setup_, prepared, recorded, calibrated, found):
    """The journal of the rounds beside the results file, begun with the results as the finishing
    phase would save them before any round; None where it cannot be written (said)."""
    ahead = results.Results(recorded.data(), "the run's results")
    ahead.join_counts(found)
    ahead.finish(*_notes(setup_, prepared, recorded, calibrated), None)
    try:
        return journal.Journal.start(setup_.path, ahead.data())
    except FileExistsError:
        log(f"{journal.path_of(setup_.path)}: a journal is there already (another run's, or one kept for `report` to "
            "recover); this run keeps none, a kill loses its rounds")
    except OSError as e:
        log(f"{journal.path_of(setup_.path)}: cannot write the journal ({e.strerror or e}); a kill loses the rounds")
    return None


def clear_leftovers(request, path, servers):
    """What runs killed outright left (their PID is in the names): the children they left running ended,
    their wine servers stopped, their REF trees, temporary directories and files removed, the journals
    beside the results file recovered."""
    ended = children.end_stale()
    stopped = servers.stop_stale()
    removed = (leftovers.remove_stale(build_root_of(request.build_root), source_ref.TREES)
               + leftovers.remove_stale(tempfile.gettempdir(), counts.TEMPORARY_DIRS)
               + leftovers.remove_stale(tempfile.gettempdir(), leftovers.test_trees())
               + leftovers.remove_stale(os.path.dirname(os.path.abspath(path)), results.TEMPORARY_FILES))
    if ended or stopped or removed:
        what = [f"ended {len(ended)} process group(s)"] if ended else []
        what += [f"stopped {len(stopped)} wine server(s)"] if stopped else []
        what += [f"removed {len(removed)} temporary tree(s) and file(s)"] if removed else []
        log(f"a killed run's leftovers: {', '.join(what)}")
    journal.recover_all(os.path.dirname(os.path.abspath(path)), log)


def run(request, guard=interrupt.NO_GUARD, execute=runner.execute, clock=time.monotonic):
    """Builds, measures and writes the results file, as the Request asks, in phases: setup (every
    check before the first build), prepare, count, calibrate, measure and finish. If writing fails the
    results are still returned. guard: the installed interrupt.Guard; when it stops the run, the rounds
    measured so far are saved, marked partial, and the status is the signal's. execute(command, cpu,
    timeout) runs the programs of calibration and of the rounds (runner.execute), clock times the run
    and its phases (time.monotonic): tests give both, to run programs that exist only as outcomes."""
    setup_ = setup(request, clock)
    results.make_folder(setup_.path)
    servers = runner.WineServers()
    clear_leftovers(request, setup_.path, servers)
    progress = Progress(clock=clock)
    sources = contextlib.ExitStack()  # REF's sources and build trees, while the run lasts
    trees = trees_of(setup_.jobs, request.build_root, request.no_build, request.try_sources)
    if not request.no_build:
        check_trees_writable(trees + ([os.path.abspath(request.build_root)] if request.build_root else []),
                             request.build_root)
    with lock.held(trees,
                   lambda tree, e: log(f"{tree}: cannot be locked ({e.strerror or e}); the run goes on without "
                                       "its lock")):
        return _run_locked(setup_, request, servers, progress, sources, guard, execute, clock)


def check_trees_writable(trees, build_root=None):
    """Refuses (UsageError, one line) a run whose build trees cannot be made or written, before any
    build: each tree is made where it is missing, and a file written in it and removed."""
    for tree in dict.fromkeys(trees):
        try:
            os.makedirs(tree, exist_ok=True)
            handle, probe = tempfile.mkstemp(prefix=leftovers.tag("strbench-write-"), suffix=".check", dir=tree)
            os.close(handle)
            os.remove(probe)
        except OSError as e:
            way_out = "give --build-root a directory that can be written" if build_root else \
                "make it writable, or give --build-root a directory that can be written"
            raise UsageError(f"{tree}: cannot write a build tree there ({e.strerror or e}); {way_out}") from None


def _run_locked(setup_, request, servers, progress, sources, guard, execute, clock):
    """run's phases once the build trees are locked."""
    recorded = recorder = calibrated = error = journal_ = None
    prepared = Prepared([], [], None, [])
    try:
        jobs = setup_.jobs
        if setup_.ref:
            ref_root = build_root_of(request.build_root)
            ref_sources = sources.enter_context(source_ref.materialised(setup_.ref, ref_root))
            jobs = against.jobs(setup_.ref, ref_sources, jobs)
        prepared = prepare(request, jobs, servers, setup_.programs)
        if setup_.ref:
            against.refuse_failed(setup_.ref, jobs, prepared.failed, ref_root, bool(request.try_sources))
        if not prepared.configurations:
            log("no configuration to measure")
            return Finished(1, None, None)
        recorded = results.Results.start(setup_.context, prepared.measured, request.repetitions or ROUNDS,
                                         prepared.twin, setup_.chosen.record() if setup_.chosen.active else None)
        if request.label:
            recorded.annotate({"label": request.label})
        if setup_.ref:
            recorded.annotate(*against.marks(setup_.ref, prepared.configurations))
        recorder = recorded.recorder()
        found = count(setup_, prepared, recorded)
        usage = context.CpuUsage()
        usage.start()
        calibrated = calibrate(setup_, prepared, recorded, progress, execute, clock)
        if calibrated is None:
            return Finished(1, None, None)
        journal_ = start_journal(setup_, prepared, recorded, calibrated, found)
        try:
            measure_rounds(setup_, calibrated, recorded, recorder, progress, guard, execute, clock, journal_)
        finally:
            stopped = calibrated.ended if calibrated.ended is not None else clock()
            recorded.record_measured(round(stopped - calibrated.started, 1), usage.stop())
            recorded.join_counts(found)
    except interrupt.Interrupted:
        pass  # guard.received says which signal
    except Exception as e:  # a fault: what was measured is saved all the same, then it goes on up
        error = e
    except BaseException:  # a second signal's SystemExit: the rounds stay in the journal, for recovery
        if journal_:
            journal_.close()
        raise
    finally:
        guard.settle()
        servers.stop()
        sources.close()
    try:
        return finish(setup_, prepared, Measured(recorded, recorder, calibrated, error, journal_), guard, clock)
    finally:
        if journal_:
            journal_.close()


def _fixing(request):
    """The options that fix what the rounds measure whatever the budget ("--repetitions 8"), or None."""
    fixed = [f"--{name} {value}" for name, value in (("repetitions", request.repetitions),
                                                     ("samples", request.samples), ("count", request.count))
             if value is not None]
    return ", ".join(fixed) or None


def _notes(setup_, prepared, recorded, calibrated, usage=None):
    """The run's warnings and its check builds' names, as the results file records them."""
    checks = [c.name for c in prepared.configurations if c.name in setup_.checks]
    check_notes = [f"{name} is a check build (sanitizers): its times are not timing figures" for name in checks]
    notes = calibrated.plan.notes if calibrated else []
    return context.warnings(recorded.context, usage) + check_notes + prepared.notes + notes, checks


@dataclasses.dataclass(frozen=True)
class Measured:
    """What the phases before finish left: each None where the run stopped before it."""
    recorded: results.Results | None
    recorder: results.Recorder | None
    calibrated: Calibrated | None
    error: Exception | None  # the fault that stopped the run
    journal: journal.Journal | None


def finish(setup_, prepared, measured, guard, clock=time.monotonic):
    """The finishing phase of what was measured (Measured): a stopped run marked partial, the warnings
    (a measuring time that missed the budget among them, with its reason: design.budget_note), the
    results validated and saved, then its journal removed (kept where the results cannot be written);
    a fault raised again once what it left is saved."""
    recorded, recorder, calibrated = measured.recorded, measured.recorder, measured.calibrated
    error, journal_ = measured.error, measured.journal
    stopped = interrupt.Interrupted(guard.received) if guard.received else None
    if error is not None:
        if recorder is None or not recorder.measured:
            if journal_:
                journal_.remove()
            raise error
        if recorded.rounds_done < recorded.repetitions:
            recorder.stopped(recorded.rounds_done, error=f"{type(error).__name__}: {error}")
    elif stopped:
        if recorder is None or not recorder.measured:
            log(f"{stopped.name}: stopped before any program was measured; no results file")
            if journal_:
                journal_.remove()
            return Finished(stopped.status, None, None)
        if recorded.rounds_done < recorded.repetitions:
            recorder.stopped(recorded.rounds_done, signal_name=stopped.name)
            log(f"{stopped.name}: stopped after {recorded.rounds_done} of {recorded.repetitions} rounds; "
                "the results so far are kept, marked partial")
    warnings, checks = _notes(setup_, prepared, recorded, calibrated, recorded.usage)
    kept = None
    if calibrated and calibrated.plan.design and not stopped and error is None:
        kept = design.budget_note(setup_.budget.seconds, recorded.measurement_seconds, calibrated.plan.design,
                                  calibrated.plan.extra.get("calibration_seconds", 0.0), calibrated.pacer,
                                  _fixing(setup_.request))
    if kept:
        log(kept)
        warnings.append(kept)
    recorded.finish(warnings, checks, round(clock() - setup_.started, 1))
    recorded.record_not_measured(prepared.not_measured)
    broken = prepared.failed or recorded.failures() or recorded.counts_failed()
    status = stopped.status if stopped else 1 if broken else 0
    path = setup_.path
    recorded.check_built()
    if error is not None:
        _save_after(error, recorded, path, recorded.repetitions, journal_)
    try:
        recorded.save(path)
    except results.ResultsError as e:
        elsewhere = _unsaved(e, recorded, path, journal_)
        log("the report follows all the same")
        return Finished(stopped.status if stopped else 1, recorded, elsewhere or path, bool(elsewhere),
                        setup_.chosen)
    if journal_:
        journal_.remove()
    log(f"results written to {path}")
    return Finished(status, recorded, path, True, setup_.chosen)


def rescue_paths(path):
    """Where results that cannot be written to path go instead: beside it no more, but in the system's
    temporary directory, else the home directory (another file system, as likely as not)."""
    name = os.path.splitext(os.path.basename(path))[0] + f".rescued-{os.getpid()}.json"
    here = os.path.dirname(os.path.realpath(path))
    places = [tempfile.gettempdir(), os.path.expanduser("~")]
    return [os.path.join(p, name) for p in dict.fromkeys(os.path.realpath(p) for p in places) if p != here]


RESCUE_START, RESCUE_END = "the results follow as one JSON line", "the results end"


def _unsaved(error, recorded, path, journal_):
    """Keeps what was measured where the results file cannot be written (error): in another place
    (rescue_paths), else on standard error as a JSON line, between two lines of the tool's. Its
    journal goes where the results are written elsewhere, and where it stopped short of the rounds
    measured (a report of it would say the run was killed there); one that holds every round stays, for
    a later run or report to recover. Returns the path written, or None."""
    for other in rescue_paths(path):
        try:
            recorded.save(other)
        except results.ResultsError:
            continue
        if journal_:
            journal_.remove()
        log(f"{error}; the results are written to {other} instead")
        return other
    log(f"{error}, nor anywhere else; {RESCUE_START} on standard error (save it as a .json file for strbench report)")
    write(sys.stderr, json.dumps(recorded.data(), ensure_ascii=True) + "\n")
    log(RESCUE_END)
    if journal_ and not journal_.stopped:
        log(f"the rounds stay in {journal_.path}, which a later run or report recovers")
    elif journal_:
        journal_.remove()
        log(f"{journal_.path}: stopped at round {journal_.rounds} of {recorded.rounds_done}; removed, as its rounds "
            "are those of the line above")
    return None


def _save_after(error, recorded, path, repetitions, journal_=None):
    """Saves what a run measured before a fault stopped it, then raises the fault."""
    try:
        recorded.save(path)
    except results.ResultsError as e:
        _unsaved(e, recorded, path, journal_)
        raise error
    if journal_:
        journal_.remove()
    done = recorded.rounds_done
    what = f"the {done} of {repetitions} rounds measured" if done < repetitions else "the results"
    log(f"{what} are saved in {path}" + (", marked partial" if done < repetitions else ""))
    raise error
