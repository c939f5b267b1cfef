"""Runs one program: its outcome (exit status, output, duration, timeout), the report parsed from it or
the reason there is none, ending every running program on a signal, and the wine servers."""
from __future__ import annotations

import dataclasses
import functools
import json
import os
import resource
import signal
import subprocess
import tempfile
import time

from strbench import SOURCE_DIR, children, leftovers
from strbench.data import parse
from strbench.errors import RunError

WINE_SERVER_SCRIPT = os.path.join("tools", "wine_server.sh")

# Bytes of each of a run's output streams that are read: a report is a few KB, a verbose run's lines
# some hundred; a run that prints more fails, and only KEPT bytes of its head and tail are kept.
OUTPUT_LIMIT = 4 << 20
KEPT = 4096


@dataclasses.dataclass
class Outcome:
    returncode: int | None
    stdout: bytes
    stderr: bytes
    seconds: float
    timed_out: bool = False
    limit: float | None = None  # the timeout the run was given
    # {"stdout": bytes printed, ...} of the streams that passed OUTPUT_LIMIT, whose head and tail alone
    # are kept
    overflow: dict = dataclasses.field(default_factory=dict)

    def too_long(self):
        """Why the run printed too much, or None."""
        if not self.overflow:
            return None
        return "; ".join(f"printed more than the {OUTPUT_LIMIT} bytes allowed on {stream}"
                         for stream in self.overflow)


def _read(stream, name, overflow):
    """A stream's contents, or past OUTPUT_LIMIT its head and tail (overflow notes the size)."""
    size = stream.seek(0, os.SEEK_END)
    stream.seek(0)
    if size <= OUTPUT_LIMIT:
        return stream.read()
    overflow[name] = size
    head = stream.read(KEPT // 2)
    stream.seek(size - KEPT // 2)
    return head + b"\n[...]\n" + stream.read()


def _start(command, cpu, env, out, err, popen):
    """Starts the program (children.start: a session of its own, whose process group a timeout, a
    signal and its end kill whole, and no code of the tool's in the child before the program), pinned
    to cpu: the calling thread's affinity, which the program inherits, is set for the start alone."""
    start = functools.partial(children.start, command, popen=popen, stdout=out, stderr=err, env=env)
    if cpu is None:
        return start()
    previous = os.sched_getaffinity(0)  # of this thread
    os.sched_setaffinity(0, {cpu})
    try:
        return start()
    finally:
        os.sched_setaffinity(0, previous)


def this_processor(stat="/proc/self/stat"):
    """The processor this process last ran on (the 39th field of its stat), or None where unknown.

    A block of runs pinned to it runs where the tool waits for them, each on the same processor as the
    last: this machine's processors each run at one of two speeds about 2x apart for seconds at a time,
    so runs left to the scheduler fall on both speeds in turn, and a side's median over a block's runs
    flips between them (docs/trust.md, "One processor a block")."""
    try:
        with open(stat, encoding="ascii") as f:
            return int(f.read().rsplit(")", 1)[1].split()[36])
    except (OSError, ValueError, IndexError):
        return None


FILE_LIMIT = OUTPUT_LIMIT + 1  # bytes: the largest file a measured program may write, its output among them


def _bound_files(pid, limit):
    """Caps the size of the files the program writes, its output among them: one that keeps printing
    is killed at the limit (SIGXFSZ) instead of filling the disk until its timeout."""
    try:
        resource.prlimit(pid, resource.RLIMIT_FSIZE, (limit, limit))
    except (OSError, ValueError, AttributeError):  # ended already, or a stand-in's pid
        pass


def execute(command, cpu=None, timeout=None, env=None, popen=subprocess.Popen, file_limit=FILE_LIMIT):
    """Runs a program with its output in temporary files, not pipes: wine's background services
    inherit and hold open whatever standard handles the program had. The runs of a measurement go
    through an execute parameter of this signature (command, cpu, timeout), which tests replace.
    popen: subprocess.Popen, or a stand-in that sees how the program is started. file_limit: the
    largest file the program may write (None: no cap, for callgrind's own files)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        start = time.monotonic()
        try:
            process = _start(command, cpu, env, out, err, popen)
        except OSError as e:
            return Outcome(127, b"", f"{command[0]}: {e.strerror}".encode(), time.monotonic() - start)
        if file_limit is not None:
            _bound_files(process.pid, file_limit)
        try:
            timed_out = children.wait(process, timeout)
        finally:
            children.end(process)  # what it left in the background goes with it
        seconds = time.monotonic() - start
        overflow = {}
        stdout, stderr = _read(out, "stdout", overflow), _read(err, "stderr", overflow)
        return Outcome(None if timed_out else process.returncode, stdout, stderr, seconds, timed_out,
                       timeout, overflow)


# What the tool has every program do (see the programs' tool options): print its cells at full
# resolution, and call each technique WARMUP times, untimed, before the first timed batch, so that the
# first row measured is not slower for being first (test5's first cell read 2.4 % above its second
# without a warm-up, 0.5 % below with 10 or 100 calls: docs/trust.md).
WARMUP = 20
TOOL_VARIABLES = {"STRBENCH_RESOLUTION": "full", "STRBENCH_WARMUP": str(WARMUP)}


def environment(passes=1, pad=""):
    """The environment of a measured run: the tool's own, its variables set, passes of the table; pad:
    the value of PAD_VARIABLE (alike), where the run has one."""
    return {**os.environ, **TOOL_VARIABLES, "STRBENCH_PASSES": str(passes), **({PAD_VARIABLE: pad} if pad else {})}


# The sides of a comparison start alike. The kernel lays the program's path (twice: as the file run and
# as argv[0]), its arguments and its environment out at the top of its stack, so their lengths set where
# the stack starts; a twin whose files lie one directory deeper would start from another offset than its
# original, and a cell whose work lives on the stack can run at another speed there. So every measured
# run takes its path at one length for the whole run (PATH_ROOM beyond the longest program path, for a
# copy's deeper path: a run of separators is one to the kernel), and carries an environment pad whose
# length changes from run to run but is the same for each side's run of a round's slot: the stack's
# offset varies, for both sides alike, rather than being fixed at one value that might favour one.
PAD_VARIABLE = "STRBENCH_PAD"
PAD_STEPS = 256  # pads of 0, 16, ..., 4080 bytes: the stack's start moves over a whole page
PATH_ROOM = 64


def path_width(paths):
    """The one length of the measured programs' paths: the longest of paths and PATH_ROOM beyond."""
    return max(map(len, paths), default=0) + PATH_ROOM


def padded(path, width):
    """path, the same file, width characters long: its last separator repeated; a path of width or
    more characters, or one without a directory, as it is."""
    head, tail = os.path.split(path)
    if not head or len(path) >= width:
        return path
    return head + os.sep * (width - len(head) - len(tail)) + tail


def pad_of(repetition, slot):
    """The environment pad of a round's slot: a multiple of 16 bytes that every side's run of that slot
    shares and that moves on from slot to slot and round to round."""
    return "x" * (16 * (((repetition * 64 + slot) * 167 + 5) % PAD_STEPS))  # 167 is odd: 256 slots in turn


def alike(command, width):
    """The command of a native program with its program's path (the one before the count) width long."""
    return [*command[:-2], padded(command[-2], width), command[-1]]


def report_of(outcome, count, passes=1, known=None):
    """The parsed report of a finished run, or RunError with the reason (a few KB at most of what the
    program printed); of a run of several passes, each cell the median of its passes. known: the rows
    the program may print (known_rows.Known), or None."""
    if outcome.timed_out:
        limit = f"{outcome.limit:g}" if outcome.limit is not None else f"{outcome.seconds:.0f}"
        raise RunError(f"timed out after {limit} s")
    if outcome.too_long():  # before the exit status: the cap on its files ends such a run (SIGXFSZ)
        raise RunError(outcome.too_long())
    if outcome.returncode != 0:
        raise RunError(exit_text(outcome.returncode) + tail_text(outcome.stderr))
    try:
        reports = parse.parse_passes(outcome.stdout)
    except parse.ParseError as e:
        raise RunError(parse.excerpt(f"unreadable report: {e}")) from None
    if len(reports) != passes:
        raise RunError(f"{len(reports)} reports, not the {passes} passes asked for")
    for report in reports:
        if report.count is not None and report.count != count:
            raise RunError(f"the heading names count {report.count}, not {count}")
    if known is not None:
        wrong = known.check(reports[0].labels())
        if wrong:
            raise RunError(parse.excerpt(wrong))
    return parse.median_of(reports)


def tail_text(stderr, lines=3):
    """": " and the last lines of a failed run's standard error, cut to a few KB; "" without any."""
    tail = parse.decode(stderr).strip().splitlines()[-lines:]
    return parse.excerpt(": " + " / ".join(tail)) if tail else ""


def exit_text(returncode):
    """"exit status 1" or "killed by SIGSEGV" of a run's return code."""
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
        options = dict(env={**os.environ, **env}, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=600)
        if action == "stop":  # after a stop too, which would end a child at once
            return subprocess.call(["sh", self.script, action], **options)
        return children.call(["sh", self.script, action], background=True, **options)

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
