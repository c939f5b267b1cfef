"""The tool's child processes: builds, tests, git, compilers, the programs measured. Each starts in a
session of its own, whose process group is registered while the child runs, and ends with its group:
what it left running in the background is killed when it exits. end_all, which the signal handlers
call, ends every registered group, and a child that any thread starts after it is killed at once, so
that no child outlives the tool, whatever it was doing when the signal came."""
from __future__ import annotations

import contextlib
import os
import signal
import subprocess
import tempfile
import threading
import time

# Seconds a child with a grace has between SIGTERM and SIGKILL after a stop: long enough for a build
# or a test run to end its own children (a nested strbench its programs), short enough not to wait.
GRACE = 5.0

_running = {}  # process group: its grace in seconds (0: SIGKILL at once)
_lock = threading.RLock()  # end_all takes it too, in a signal handler, maybe in the same thread
_ended = False
_stopping = threading.Event()  # set by end_all: the watchdog SIGKILLs the graced groups later
_watchdog = None
# The block around a start and its registration, which no signal may cut in two: interrupt.Guard
# installs its own while its handlers are in place.
hold = contextlib.nullcontext


def ended():
    """Whether end_all was called: what fails from now on failed because it was ended."""
    return _ended


def kill(group, signum=signal.SIGKILL):
    try:
        os.killpg(group, signum)
    except (ProcessLookupError, PermissionError):
        pass


def end_all():
    """The first call: SIGKILL to every registered group without a grace, SIGTERM to the others, which
    get SIGKILL GRACE seconds later; from then on every child is killed as soon as it is registered.
    Any later call (a second signal): SIGKILL to every registered group."""
    global _ended
    with _lock:
        again = _ended
        _ended = True
        groups = dict(_running)
    for group, grace in groups.items():
        kill(group, signal.SIGTERM if grace and not again else signal.SIGKILL)
    _stopping.set()


def kill_all():
    """SIGKILL to every registered group: the tool's last word, where a child with a grace still runs."""
    with _lock:
        groups = list(_running)
    for group in groups:
        kill(group)


def _watch():
    _stopping.wait()
    time.sleep(GRACE)
    kill_all()


def start(command, grace=0.0, popen=subprocess.Popen, **options):
    """Starts command (Popen's options; its standard input /dev/null unless they say otherwise) in a
    session of its own and registers its group, with the seconds of grace a stop gives it. No code of
    the tool's runs in the child before the program (no preexec_fn, unsafe where threads run). After
    end_all the child is killed at once. End it with end()."""
    global _watchdog
    options.setdefault("stdin", subprocess.DEVNULL)
    if grace:
        with _lock:
            if _watchdog is None:
                _watchdog = threading.Thread(target=_watch, daemon=True)
                _watchdog.start()
    process = None
    try:
        with hold():
            process = popen(command, start_new_session=True, **options)
            with _lock:
                _running[process.pid] = grace
                if _ended:
                    kill(process.pid)
    except BaseException:  # the signal that the hold kept waiting
        if process is not None:
            end(process)
        raise
    return process


def _exited(pid):
    try:
        return os.waitid(os.P_PID, pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None
    except ChildProcessError:
        return True


def wait(process, timeout=None):
    """Waits for the process to exit, killing its group after timeout seconds; then kills what is left
    of its group and reaps it (last, so that no other process takes the group's number meanwhile).
    Whether the timeout killed it. A blocking wait with a timer, not Popen.wait(timeout), which polls
    at up to 50 ms and so adds up to 50 ms to every run."""
    if process.returncode is not None:
        return False
    expired = threading.Event()

    def expire():
        if not _exited(process.pid):
            expired.set()
        kill(process.pid)

    timer = threading.Timer(timeout, expire) if timeout is not None else None
    if timer:
        timer.daemon = True
        timer.start()
    try:
        os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOWAIT)
    except ChildProcessError:  # reaped already: a signal cut in after Popen.wait's reap, before its returncode
        pass
    finally:
        if timer:
            timer.cancel()
            timer.join()
    kill(process.pid)
    process.wait()
    return expired.is_set()


def end(process, background=False):
    """Ends a started child: one that still runs is killed (after end_all, one with a grace has that
    long to exit after its SIGTERM), and its group with it; then it is reaped and unregistered. background: the group
    outlives a child that exited by itself (the servers that a start script leaves running)."""
    try:
        if process.returncode is None and background and _exited(process.pid):
            process.wait()  # its group outlives it
        elif process.returncode is None:
            with _lock:
                graced = bool(_running.get(process.pid)) and _ended
            try:
                if not graced:
                    kill(process.pid)
                wait(process, _running.get(process.pid) if graced else None)
            finally:
                if process.returncode is None:  # a second signal cut the wait short
                    kill(process.pid)
                    process.wait()
    finally:
        with _lock:
            _running.pop(process.pid, None)


def run(command, input=None, timeout=None, capture_output=False, text=False, grace=GRACE, background=False,
        **options):
    """subprocess.run through start and end: (returncode, stdout, stderr) as a CompletedProcess, what
    is captured (PIPE, or capture_output) through temporary files, not pipes, which a background child
    could hold open; raises subprocess.TimeoutExpired once the child is killed."""
    if capture_output:
        options.update(stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    with contextlib.ExitStack() as files:
        captured = {}
        for name in ("stdout", "stderr"):
            if options.get(name) == subprocess.PIPE:
                options[name] = captured[name] = files.enter_context(tempfile.TemporaryFile())
        if input is not None:
            options["stdin"] = files.enter_context(tempfile.TemporaryFile())
            options["stdin"].write(input)
            options["stdin"].seek(0)
        process = start(command, grace, **options)
        try:
            if background:
                process.wait(timeout)
                timed_out = False
            else:
                timed_out = wait(process, timeout)
        except subprocess.TimeoutExpired:
            timed_out = True
        finally:
            end(process, background)
        if timed_out:
            raise subprocess.TimeoutExpired(command, timeout)
        output = {}
        for name, f in captured.items():
            f.seek(0)
            output[name] = f.read().decode(errors="replace") if text else f.read()
        return subprocess.CompletedProcess(command, process.returncode, output.get("stdout"), output.get("stderr"))


def call(command, **options):
    """subprocess.call through run: the exit status."""
    return run(command, **options).returncode
