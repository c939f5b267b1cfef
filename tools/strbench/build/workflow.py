"""The test command: cmake --workflow --preset P (configure, build, ctest) for each preset."""
from __future__ import annotations

import os
import sys
import tempfile
import time

from strbench import SOURCE_DIR, children, leftovers, log
from strbench.build import lock, presets
from strbench.errors import TreeBusy

BUSY_STATUS = 2  # a tree that a run holds: the others are tested, the command refused


def test(names, available, jobs=None, fresh=False):
    """Returns the exit status: 0 when every preset passed. jobs: parallel build jobs and tests;
    without it the tests run side by side on every processor this process may use, as the builds do
    (Ninja's default), unless CTEST_PARALLEL_LEVEL says otherwise. First ends what killed runs left
    running (children.end_stale)."""
    ended = children.end_stale()
    removed = leftovers.remove_stale(tempfile.gettempdir(), leftovers.test_trees())  # a killed test's tests'
    what = ([f"ended {len(ended)} process group(s)"] if ended else []) \
        + ([f"removed {len(removed)} temporary tree(s)"] if removed else [])
    if what:
        log(f"a killed run's leftovers: {', '.join(what)}")
    env = dict(os.environ)
    if jobs:
        env["CMAKE_BUILD_PARALLEL_LEVEL"] = str(jobs)
        env["CTEST_PARALLEL_LEVEL"] = str(jobs)
    else:
        env.setdefault("CTEST_PARALLEL_LEVEL", str(len(os.sched_getaffinity(0))))
    summary, busy = [], []  # (name, outcome: passed, failed or skipped, note); the presets whose tree a run held
    for name in names:
        missing = presets.problems(available[name])
        if missing:
            note = "; ".join(missing)
            log(f"{name}: {note}", sys.stdout)
            summary.append((name, "failed", note))
            continue
        unrunnable = presets.kernel_problem(available[name], available.values())
        if unrunnable:
            # The cross build and its link are still worth checking; nothing here can run its tests.
            log(f"=== {name}: built, its tests not run: {unrunnable} ===", sys.stdout)
            steps = [["cmake", "--preset", name] + (["--fresh"] if fresh else []), ["cmake", "--build", "--preset", name]]
        else:
            log(f"=== {name}: cmake --workflow --preset {name} ===", sys.stdout)
            steps = [["cmake", "--workflow", "--preset", name] + (["--fresh"] if fresh else [])]
        start = time.monotonic()
        try:
            with lock.held([available[name].default_binary_dir(SOURCE_DIR)], advice=lock.TEST_ADVICE):
                status = 0  # the tree held as a run holds it
                for command in steps:
                    status = status or children.call(command, cwd=SOURCE_DIR, env=env)
        except TreeBusy as e:  # a request that cannot be carried out: the command's status is 2
            status, note = 1, str(e)
            busy.append(name)
            log(note, sys.stdout)
        except OSError as e:
            status, note = 127, str(e)
        else:
            note = f"{time.monotonic() - start:.0f} s" + ("" if status == 0 else f", exit status {status}")
        if status == 0 and unrunnable:
            summary.append((name, "skipped", f"built in {note}; tests not run: {unrunnable}"))
        else:
            summary.append((name, "passed" if status == 0 else "failed", note))
    sys.stderr.flush()
    print(flush=True)
    log("summary", sys.stdout)
    lines = [f"  {name}: {outcome if outcome != 'failed' else 'FAILED'} ({note})" for name, outcome, note in summary]
    counts = {outcome: sum(1 for _, o, _ in summary if o == outcome) for outcome in ("passed", "failed", "skipped")}
    lines.append(f"configurations: {counts['passed']} passed, {counts['failed']} failed"
                 + (f", {counts['skipped']} skipped" if counts["skipped"] else ""))
    print("\n".join(lines), flush=True)
    if busy:
        return BUSY_STATUS
    return 1 if counts["failed"] else 0
