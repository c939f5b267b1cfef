"""Runs the programs: the wine servers, the calibration, the count and the interleaved rounds."""
from __future__ import annotations

import dataclasses
import math
import os
import signal
import subprocess
import tempfile
import threading
import time

from . import SOURCE_DIR, parse

CALIBRATION_COUNT = 10000
# Below this the fastest cells' batches hold so few lines that the first calls' one-time cost
# (measured under callgrind: up to about 25000 cycles) reaches 1 % of the batch.
TARGET_BATCH_SECONDS = 0.0002
MAX_COUNT = 2147483647
WINE_SERVER_SCRIPT = os.path.join("tests", "wine_server.sh")


class RunError(RuntimeError):
    pass


# The process groups of the programs running now: each starts its own session.
_running = set()
_running_lock = threading.Lock()
STOP_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)


def end_programs():
    """Kills the whole process group of every program running now: wine and anything else a program
    started goes with it. The signal handlers of run call it, so that no program outlives the tool."""
    with _running_lock:
        groups = list(_running)
    for group in groups:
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


def execute(command, cpu=None, timeout=None, env=None):
    """Runs a program with its output in temporary files, not pipes: wine's background services
    inherit and hold open whatever standard handles the program had."""

    def preexec():
        signal.pthread_sigmask(signal.SIG_UNBLOCK, STOP_SIGNALS)
        if cpu is not None:
            os.sched_setaffinity(0, {cpu})

    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        start = time.monotonic()
        # A stop signal waits until the program is registered, so that end_programs() finds it.
        mask = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
        try:
            process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=env,
                                       preexec_fn=preexec, start_new_session=True)
            with _running_lock:
                _running.add(process.pid)
        except OSError as e:
            return Outcome(127, b"", f"{command[0]}: {e.strerror}".encode(), time.monotonic() - start)
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, mask)
        timed_out = False
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            timed_out = True
        finally:
            if process.returncode is None:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                process.wait()
            with _running_lock:
                _running.discard(process.pid)
        seconds = time.monotonic() - start
        out.seek(0)
        err.seek(0)
        return Outcome(None if timed_out else process.returncode, out.read(), err.read(), seconds, timed_out)


def report_of(outcome, count):
    """The parsed report of a finished run, or RunError with the reason."""
    if outcome.timed_out:
        raise RunError(f"timed out after {outcome.seconds:.0f} s")
    if outcome.returncode != 0:
        tail = parse.decode(outcome.stderr).strip().splitlines()[-3:]
        raise RunError(_exit_text(outcome.returncode) + (": " + " / ".join(tail) if tail else ""))
    try:
        report = parse.parse_report(outcome.stdout)
    except parse.ParseError as e:
        raise RunError(f"unreadable report: {e}") from None
    if report.count is not None and report.count != count:
        raise RunError(f"the heading names count {report.count}, not {count}")
    return report


def _exit_text(returncode):
    if returncode < 0:
        try:
            return f"killed by {signal.Signals(-returncode).name}"
        except ValueError:
            return f"killed by signal {-returncode}"
    return f"exit status {returncode}"


class WineServers:
    """A persistent wineserver per wine prefix for the whole measurement (tests/wine_server.sh)."""

    def __init__(self, source_dir=SOURCE_DIR):
        self.script = os.path.join(source_dir, WINE_SERVER_SCRIPT)
        self.started = []

    def _call(self, env, action):
        return subprocess.call(["sh", self.script, action], env={**os.environ, **env},
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               timeout=600)

    def start(self, configuration):
        env = configuration.emulator_env()
        if "WINEPREFIX" not in env or env in self.started:
            return
        self.started.append(env)
        self._call(env, "start")

    def stop(self):
        while self.started:
            try:
                self._call(self.started.pop(), "stop")
            except (OSError, subprocess.SubprocessError):
                pass


@dataclasses.dataclass
class Probe:
    """A calibration run of one (configuration, program)."""
    line_seconds: float  # all cells added up: seconds per line of the whole program
    fastest_seconds: float  # the fastest cell, seconds per line
    overhead_seconds: float  # start and end of the process, wine included


def probe_of(report, outcome, count):
    cells = [v * 1e-6 for row in report.rows for v in row.cells if v]
    if not cells:
        raise RunError("no cell with a value in the calibration run")
    line = sum(cells)
    return Probe(line, min(cells), max(0.0, outcome.seconds - count * line))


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
    overhead = sum(p.overhead_seconds for p in probes.values())
    weight = sum(p.line_seconds / fastest[program] for (_, program), p in probes.items())
    batch = (budget_seconds / max(1, repetitions) - overhead) / weight if weight > 0 else TARGET_BATCH_SECONDS
    batch = max(batch, 1e-4)
    count = {program: min(MAX_COUNT, _round_down(batch / f)) for program, f in fastest.items()}
    predicted = repetitions * sum(p.overhead_seconds + count[program] * p.line_seconds
                                  for (_, program), p in probes.items())
    actual = min(count[program] * f for program, f in fastest.items())
    return Plan(count, actual, predicted)



def predict(probes, count, repetitions):
    """The Plan of a fixed count ({program: N}) from the calibration probes."""
    fastest = {}
    for (_, program), p in probes.items():
        if program in count:
            fastest[program] = min(fastest.get(program, math.inf), p.fastest_seconds)
    predicted = repetitions * sum(p.overhead_seconds + count[program] * p.line_seconds
                                  for (_, program), p in probes.items() if program in count)
    batch = min((count[program] * f for program, f in fastest.items()), default=0.0)
    return Plan(dict(count), batch, predicted)


def run_seconds(probe, count):
    """The predicted duration of one run of a (configuration, program) at count."""
    return probe.overhead_seconds + count * probe.line_seconds
