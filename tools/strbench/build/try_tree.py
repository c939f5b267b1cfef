"""The try programs of one configuration: a build tree of their own, seeded from the preset's tree,
built with the user's technique files, and the line check that runs before anything is timed."""
from __future__ import annotations

import json
import os
import re
import subprocess

from strbench import SOURCE_DIR, build_root_of, children, log as say
from strbench.build import cmake
from strbench.errors import BuildError, TryRefused

PROGRAMS = ("try", "try_sweep")
CHECK = "try_check"
TARGETS = (CHECK,) + PROGRAMS
SEED_FILE = "try-seed.cmake"
REFUSED = "-DSTRBENCH_TRY_REFUSED"  # the places of the rows left out of the timed programs
# The line check's statuses that are not a row's refusal.
PASSED = ("rows", "checked", "done")


def tree(preset_name, build_root=None, source_dir=SOURCE_DIR):
    """The try tree of a preset: BUILD_ROOT/try/PRESET, or build/try/PRESET in the source tree."""
    return os.path.join(build_root_of(build_root, source_dir), "try", preset_name)


def configure_command(preset, sources, target, source_dir=SOURCE_DIR):
    """Seeded from the preset's configured tree where it has a seed, else from the preset itself."""
    # Every row timed until this run's check refuses some (leave_out): none left out by an earlier run.
    listed = ["-DSTRBENCH_TRY_SOURCES=" + ";".join(sources), REFUSED + "="]
    seed = os.path.join(preset.default_binary_dir(source_dir), SEED_FILE)
    if os.path.isfile(seed):
        return ["cmake", "-S", os.fspath(source_dir), "-B", os.fspath(target), "-C", seed, *listed]
    return ["cmake", "--preset", preset.name, "-B", target, "-DSTRBENCH_BUILD_TESTS=OFF", *listed]


def at_ref(sources, ref_sources, source_dir=SOURCE_DIR):
    """The technique files of a build of another source tree (--against REF): a file of this source
    tree as it is there, where it is there; any other file as it is."""
    found = []
    for source in sources:
        inside = os.path.relpath(source, source_dir)
        there = os.path.join(ref_sources, inside)
        found.append(there if not inside.startswith(os.pardir) and os.path.isfile(there) else source)
    return tuple(found)


def configure(preset, sources, build_root=None, source_dir=SOURCE_DIR, name=None):
    """Configures the try tree with the technique files (absolute paths); the tree's BuildTree,
    under the preset's name (or name: PRESET@REF). A source tree without the try programs is refused."""
    name = name or preset.name
    if not os.path.isfile(os.path.join(source_dir, "try", "CMakeLists.txt")):
        raise BuildError(f"{name}: {source_dir} has no try programs (they came later)")
    target = tree(name, build_root, source_dir)
    # Once more from a clean cache, without the seed, whose probe findings may be what is wrong.
    again = ["cmake", "--preset", preset.name, "-B", target, "-DSTRBENCH_BUILD_TESTS=OFF",
             "-DSTRBENCH_TRY_SOURCES=" + ";".join(sources), REFUSED + "=", "--fresh"]
    found = cmake.configured(name, configure_command(preset, sources, target, source_dir), target, source_dir,
                             "configuring the try programs failed", again)
    return cmake.BuildTree(name, found.build_dir, found.config)


def build(configuration, jobs=None, source_dir=SOURCE_DIR):
    """The line check first, so that a file that does not compile shows its own message."""
    log = os.path.join(configuration.build_dir, cmake.LOG_FILE)
    for targets in ((CHECK,), PROGRAMS):
        command = ["cmake", "--build", configuration.build_dir, "--target", *targets]
        if jobs:
            command += ["--parallel", str(jobs)]
        if cmake._step(command, log, source_dir) != 0:
            raise BuildError(f"{configuration.name}: the try programs do not build (log {log}):\n"
                             + compiler_lines(log))
    for program in TARGETS:
        if not os.path.exists(configuration.program(program)):
            raise BuildError(f"{configuration.name}: {configuration.program(program)} is missing after the build")
    build_libraries(configuration, jobs, source_dir)


# The in-process instrument's targets of the try programs (cmake/technique_libraries.cmake): their
# technique libraries, the placement variants, and the host.
LIBRARY_TARGET = re.compile(r"(%s)_techniques_shared(_[0-9]+)?|strbench_host" % "|".join(PROGRAMS))


def library_targets(configuration):
    """The in-process targets of the try programs that the configuration records; none where it has
    no in-process instrument."""
    found = (configuration.config.get("in_process") or {}).get("targets") or []
    return [t for t in found if LIBRARY_TARGET.fullmatch(t)]


def library_files(configuration):
    """The files of the try programs' libraries and their variants that the configuration records."""
    record = configuration.config.get("in_process") or {}
    found = [(record.get("libraries") or {}).get(p) for p in PROGRAMS]
    found += [path for p in PROGRAMS for path in (record.get("variants") or {}).get(p) or []]
    return [path for path in found if path]


def build_libraries(configuration, jobs=None, source_dir=SOURCE_DIR):
    """Builds the try programs' technique libraries and the host where the configuration has them. A
    build that fails removes what an earlier one left, so that the programs time the cells (said);
    True where they built."""
    targets = library_targets(configuration)
    if not targets:
        return False
    log = os.path.join(configuration.build_dir, cmake.LOG_FILE)
    command = ["cmake", "--build", configuration.build_dir, "--target", *targets]
    if jobs:
        command += ["--parallel", str(jobs)]
    if cmake._step(command, log, source_dir) == 0:
        return True
    for path in library_files(configuration):
        try:
            os.remove(path)
        except FileNotFoundError:
            pass
    say(f"{configuration.name}: the in-process instrument's libraries of the try programs did not build (log "
        f"{log}); the programs time them")
    return False


def compiler_lines(log, lines=40):
    """The compiler's messages of the last build step in the log (its file:line: lines and their
    context, without the build tool's progress and command lines), else the log's tail."""
    try:
        with open(log, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        return ""
    last = text.rsplit("\n$ ", 1)[-1].splitlines()[1:]
    kept = [line for line in last if not line.startswith(("[", "ninja:", "gmake", "make"))
            and not (" -c " in line and " -o " in line)]  # the compiler's command lines
    return "\n".join((kept or last)[-lines:]) + "\n"


CHECK_TIMEOUT = 120.0  # seconds of the line check where the run's --timeout does not say


def check(configuration, timeout=CHECK_TIMEOUT):
    """Runs try_check (through the emulator), stopped after timeout seconds; returns its records.
    Raises TryRefused with the checker's messages where a row is refused, BuildError where it cannot
    run or does not finish."""
    command = configuration.emulator + [configuration.program(CHECK)]
    try:
        done = children.run(command, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise BuildError(f"{configuration.name}: the line check was stopped after {timeout:g} s: a row that does not "
                         "return, or a machine too slow for the limit (--timeout sets it)") from None
    except OSError as e:
        raise BuildError(f"{configuration.name}: the line check did not run: {e.strerror or e}") from None
    records = []
    for line in done.stdout.decode("ascii", "replace").splitlines():
        try:
            records.append(json.loads(line))
        except ValueError:
            continue
    if done.returncode != 0:
        message = done.stderr.decode("utf-8", "replace").rstrip()
        refused = [r["row"] for r in records if r.get("status") not in PASSED and "row" in r]
        raise TryRefused(f"{configuration.name}: the line check refused "
                         + (", ".join(map(repr, refused)) if refused else f"the rows (exit status {done.returncode})")
                         + (":\n" + message if message else ""), records)
    return records


def checked_rows(records):
    """The labels of the rows that passed the line check, in report order."""
    return [r["row"] for r in records if r.get("status") == "checked" and "row" in r]


def refused_rows(records):
    """{label: the checker's status} of the rows the line check refused."""
    return {r["row"]: r["status"] for r in records if r.get("status") not in PASSED and "row" in r}


def leave_out(configuration, records, jobs=None, source_dir=SOURCE_DIR):
    """Rebuilds try and try_sweep (and their in-process libraries) without the rows the line check
    refused (records: its lines), so that the other rows are timed; returns the labels of those kept. BuildError where none passed or
    the rebuild fails."""
    labels = user_rows(records)
    refused = refused_rows(records)
    kept = [label for label in checked_rows(records) if label not in refused]
    if not kept or not labels or not refused:
        raise BuildError(f"{configuration.name}: no row passed the line check")
    places = [i for i, label in enumerate(labels) if label in refused]
    log = os.path.join(configuration.build_dir, cmake.LOG_FILE)
    steps = (["cmake", "-B", configuration.build_dir, f"{REFUSED}={','.join(map(str, places))}"],
             ["cmake", "--build", configuration.build_dir, "--target", *PROGRAMS]
             + (["--parallel", str(jobs)] if jobs else []))
    for step in steps:
        if cmake._step(step, log, source_dir) != 0:
            raise BuildError(f"{configuration.name}: the try programs do not build without the refused rows "
                             f"(log {log}):\n" + compiler_lines(log))
    build_libraries(configuration, jobs, source_dir)  # without them too, as the programs
    return kept


def user_rows(records):
    """The user's row labels, in report order, from try_check's first record."""
    for record in records:
        if record.get("status") == "rows":
            return [row["row"] for row in record.get("rows", [])]
    return []
