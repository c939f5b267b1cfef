"""Runs one program: its outcome (exit status, output, duration, timeout), the report parsed from it or
the reason there is none, ending every running program on a signal, and the wine servers."""
from __future__ import annotations

import dataclasses
import functools
import json
import os
import signal
import subprocess
import tempfile
import threading
import time

from strbench import SOURCE_DIR, leftovers
from strbench.measure import interrupt
from strbench.data import parse
from strbench.errors import RunError

WINE_SERVER_SCRIPT = os.path.join("tools", "wine_server.sh")

# The process groups of the programs running now: each starts its own session.
_running = set()
_running_lock = threading.RLock()  # the signal handler takes it too, maybe in the same thread
_ended = False  # set by end_programs: from then on a program that starts is ended at once


def end_programs():
    """Kills the whole process group of every program running now: wine and anything else a program
    started goes with it; a program that any thread starts from now on is killed as soon as it is
    registered. The signal handlers of run call it, so that no program outlives the tool."""
    global _ended
    with _running_lock:
        _ended = True
        groups = list(_running)
    for group in groups:
        _kill(group)


def _kill(group):
    try:
        os.killpg(group, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


@dataclasses.dataclass
class Outcome:
    returncode: int | None
    stdout: bytes
    stderr: bytes
    seconds: float
    timed_out: bool = False
    limit: float | None = None  # the timeout the run was given


def _wait(process, timeout):
    """Waits for the program to end, killing it after timeout seconds; whether it was killed. A blocking
    wait with a timer, not Popen.wait(timeout), which polls at up to 50 ms and so adds up to 50 ms to
    every run."""
    if timeout is None:
        process.wait()
        return False
    expired = threading.Event()
    lock = threading.Lock()

    def expire():
        with lock:
            if process.returncode is None:
                expired.set()
                _kill(process.pid)

    timer = threading.Timer(timeout, expire)
    timer.daemon = True
    timer.start()
    try:
        process.wait()
    finally:
        timer.cancel()
        with lock:  # an expiry that began before the end has finished its kill
            pass
    return expired.is_set()


def _start(command, cpu, env, out, err, popen):
    """Starts the program in a session of its own, whose process group _kill ends, pinned to cpu: the
    calling thread's affinity, which the program inherits, is set for the start alone. Nothing of
    the tool's runs in the child before the program (no preexec_fn, which is unsafe where threads
    run: the counting pool starts programs from several)."""
    start = functools.partial(popen, command, stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=env,
                              start_new_session=True)
    if cpu is None:
        return start()
    previous = os.sched_getaffinity(0)  # of this thread
    os.sched_setaffinity(0, {cpu})
    try:
        return start()
    finally:
        os.sched_setaffinity(0, previous)


def execute(command, cpu=None, timeout=None, env=None, popen=subprocess.Popen):
    """Runs a program with its output in temporary files, not pipes: wine's background services
    inherit and hold open whatever standard handles the program had. The runs of a measurement go
    through an execute parameter of this signature (command, cpu, timeout), which tests replace.
    popen: subprocess.Popen, or a stand-in that sees how the program is started."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        start = time.monotonic()
        process, timed_out = None, False
        try:
            # Between the start and the registration no signal may cut in: on the main thread, where
            # the handlers run, the guard's Interrupted waits for the end of the block (held). A
            # signal that the main thread handles while another thread is in that gap leaves _ended
            # set, which the registration sees.
            with interrupt.held():
                try:
                    process = _start(command, cpu, env, out, err, popen)
                except OSError as e:
                    return Outcome(127, b"", f"{command[0]}: {e.strerror}".encode(), time.monotonic() - start)
                with _running_lock:
                    _running.add(process.pid)
                    if _ended:
                        _kill(process.pid)
            timed_out = _wait(process, timeout)
        finally:
            if process is not None:
                if process.returncode is None:
                    _kill(process.pid)
                    process.wait()
                with _running_lock:
                    _running.discard(process.pid)
        seconds = time.monotonic() - start
        out.seek(0)
        err.seek(0)
        return Outcome(None if timed_out else process.returncode, out.read(), err.read(), seconds, timed_out,
                       timeout)


# What the tool has every program do (see the programs' tool options): print its cells at full
# resolution, and call each technique WARMUP times, untimed, before the first timed batch, so that the
# first row measured is not slower for being first (test5's first cell read 2.4 % above its second
# without a warm-up, 0.5 % below with 10 or 100 calls: docs/trust.md).
WARMUP = 20
TOOL_VARIABLES = {"STRBENCH_RESOLUTION": "full", "STRBENCH_WARMUP": str(WARMUP)}


def environment(passes=1):
    """The environment of a measured run: the tool's own, its variables set, passes of the table."""
    return {**os.environ, **TOOL_VARIABLES, "STRBENCH_PASSES": str(passes)}


def report_of(outcome, count, passes=1):
    """The parsed report of a finished run, or RunError with the reason; of a run of several passes,
    each cell the median of its passes."""
    if outcome.timed_out:
        limit = f"{outcome.limit:g}" if outcome.limit is not None else f"{outcome.seconds:.0f}"
        raise RunError(f"timed out after {limit} s")
    if outcome.returncode != 0:
        tail = parse.decode(outcome.stderr).strip().splitlines()[-3:]
        raise RunError(_exit_text(outcome.returncode) + (": " + " / ".join(tail) if tail else ""))
    try:
        reports = parse.parse_passes(outcome.stdout)
    except parse.ParseError as e:
        raise RunError(f"unreadable report: {e}") from None
    if len(reports) != passes:
        raise RunError(f"{len(reports)} reports, not the {passes} passes asked for")
    for report in reports:
        if report.count is not None and report.count != count:
            raise RunError(f"the heading names count {report.count}, not {count}")
    return parse.median_of(reports)


def _exit_text(returncode):
    if returncode < 0:
        try:
            return f"killed by {signal.Signals(-returncode).name}"
        except ValueError:
            return f"killed by signal {-returncode}"
    return f"exit status {returncode}"


class WineServers:
    """A persistent wineserver per wine prefix for the whole measurement (tools/wine_server.sh). Each
    server started has a record in records (the system's temporary directory), named with this
    process's PID and removed once the server is stopped: stop_stale stops those of a killed run."""

    RECORDS = leftovers.pattern("strbench-wineserver-", r"\.json")

    def __init__(self, source_dir=SOURCE_DIR, records=None):
        self.script = os.path.join(source_dir, WINE_SERVER_SCRIPT)
        self.records = records or tempfile.gettempdir()
        self.started = []  # (the prefix's environment, its record)

    def _call(self, env, action):
        return subprocess.call(["sh", self.script, action], env={**os.environ, **env},
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               timeout=600)

    def _record(self, env):
        """The record of a server about to start, written first: a kill during the start leaves it too."""
        try:
            handle, path = tempfile.mkstemp(prefix=leftovers.tag("strbench-wineserver-"), suffix=".json",
                                            dir=self.records)
            with os.fdopen(handle, "w", encoding="utf-8") as f:
                json.dump(env, f)
        except OSError:
            return None
        return path

    def start(self, configuration):
        env = configuration.emulator_env()
        if "WINEPREFIX" not in env or any(env == e for e, _ in self.started):
            return
        self.started.append((env, self._record(env)))
        self._call(env, "start")

    def stop(self):
        while self.started:
            env, record = self.started.pop()
            self._stop(env, record)

    def _stop(self, env, record):
        try:
            if env is not None:
                self._call(env, "stop")
        except (OSError, subprocess.SubprocessError):
            pass
        if record:
            try:
                os.remove(record)
            except OSError:
                pass

    def stop_stale(self, is_alive=leftovers.alive):
        """Stops the servers that runs which are gone started and left running (killed before they
        could stop them); returns their prefixes."""
        stopped = []
        try:
            names = sorted(os.listdir(self.records))
        except OSError:
            return stopped
        for name in names:
            found = self.RECORDS.fullmatch(name)
            if not found or is_alive(int(found["pid"])):
                continue
            record = os.path.join(self.records, name)
            try:
                with open(record, encoding="utf-8") as f:
                    env = json.load(f)
            except (OSError, ValueError):
                env = None
            if isinstance(env, dict) and isinstance(env.get("WINEPREFIX"), str):
                env = {k: str(v) for k, v in env.items()}
                stopped.append(env["WINEPREFIX"])
            else:
                env = None  # unreadable: only removed
            self._stop(env, record)
        return stopped
