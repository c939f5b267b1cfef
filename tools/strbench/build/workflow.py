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
    summary, statuses = [], []
    for name in names:
        missing = presets.problems(available[name])
        if missing:
            note = "; ".join(missing)
            log(f"{name}: {note}", sys.stdout)
            summary.append((name, False, note))
            continue
        log(f"=== {name}: cmake --workflow --preset {name} ===", sys.stdout)
        start = time.monotonic()
        command = ["cmake", "--workflow", "--preset", name] + (["--fresh"] if fresh else [])
        try:
            with lock.held([available[name].default_binary_dir(SOURCE_DIR)], advice=lock.TEST_ADVICE):
                status = children.call(command, cwd=SOURCE_DIR, env=env)  # the tree held as a run holds it
        except TreeBusy as e:  # a request that cannot be carried out: the command's status is 2
            status, note = BUSY_STATUS, str(e)
            log(note, sys.stdout)
        except OSError as e:
            status, note = 127, str(e)
        else:
            note = f"{time.monotonic() - start:.0f} s" + ("" if status == 0 else f", exit status {status}")
        summary.append((name, status == 0, note))
        statuses.append(status)
    sys.stderr.flush()
    print(flush=True)
    log("summary", sys.stdout)
    lines = [f"  {name}: {'passed' if passed else 'FAILED'} ({note})" for name, passed, note in summary]
    passed = sum(1 for _, ok, _ in summary if ok)
    lines.append(f"configurations: {passed} passed, {len(summary) - passed} failed")
    print("\n".join(lines), flush=True)
    if any(status == BUSY_STATUS for status in statuses):
        return BUSY_STATUS
    return 0 if passed == len(summary) else 1
