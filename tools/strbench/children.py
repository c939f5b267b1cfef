"""The tool's child processes: builds, tests, git, compilers, the programs measured. Each starts in a
session of its own, whose process group is registered while the child runs, and ends with its group:
what it left running in the background is killed when it exits. end_all, which the signal handlers
call, ends every registered group, and a child that any thread starts after it is killed at once, so
that no child outlives the tool, whatever it was doing when the signal came. A SIGKILL of the tool
leaves them running: each child carries the tool's identity (PARENT) in its environment, and the
running groups are recorded in a file that the next run reads (end_stale). A tool process started
below another one (a run of the test suite under strbench test) records its children in the records
of the tool processes above it as well (RECORDS), and its children carry their identities (ANCESTORS):
when the one above is killed outright, its nested runs' children are its own.

The tool's own threads start with the stop signals blocked (start_thread), so that the kernel gives a
stop signal to the main thread, whose handlers end the run: a signal taken by another thread would
leave the main thread asleep in a wait that it does not cut short. Their children start with them
unblocked, as they would from the main thread (a thread's popen unblocks them meanwhile, when such a
thread can take one). The main thread waits for its Workers with join, which wakes often enough to run
a handler whatever thread took the signal."""
from __future__ import annotations

import atexit
import contextlib
import os
import signal
import subprocess
import tempfile
import threading
import time

from strbench import leftovers

# The stop signals, the one list of them (the handlers are interrupt.Guard's).
SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
# Seconds between two looks of join at the threads it waits for: how late a handler can run.
POLL = 0.05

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

# The record of the groups running now, a file per tool process in the system's temporary directory,
# named with its PID and start time (identity): a line "+GROUP" appended at each start, "-GROUP" at each
# end; emptied once nothing runs and it has grown past COMPACT bytes, removed by forget().
RECORDS = leftovers.pattern("strbench-children-", r"\.groups")
_RECORD_PREFIX, _RECORD_SUFFIX = "strbench-children-pid", ".groups"
COMPACT = 1 << 16
PARENT = "STRBENCH_PARENT"  # in each child's environment: the identity of the tool that started it
# Also there: the identities of the tool processes above that one, space-separated, and the paths of
# their records and its own, separated by os.pathsep.
ANCESTORS, RECORD_PATHS = "STRBENCH_ANCESTORS", "STRBENCH_RECORDS"
_record = None  # [pid, descriptor (None: cannot be written), path, bytes written]
_identity = None  # (pid, identity)


def _above(environ):
    """(identities, record paths) of the tool processes above one started with environ."""
    identities = [i for i in [environ.get(PARENT, "")] + environ.get(ANCESTORS, "").split() if i]
    paths = [p for p in environ.get(RECORD_PATHS, "").split(os.pathsep) if p]
    return identities, paths


_ABOVE = _above(os.environ)  # before _mark puts this process's identity into os.environ
_above_records = {}  # {path: descriptor or None}: the records above, opened at the first line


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


def start_time(pid):
    """The start time of process pid (clock ticks since boot, /proc/PID/stat), or None."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            return f.read().rsplit(b")", 1)[1].split()[19].decode()
    except (OSError, IndexError):
        return None


def identity():
    """This process as "<PID>-<start time>": another process that later takes its PID is not it."""
    global _identity
    pid = os.getpid()
    if _identity is None or _identity[0] != pid:
        _identity = (pid, f"{pid}-{start_time(pid) or 0}")
    return _identity[1]


def _record_path():
    """This process's record: where it is open, else where it will be."""
    if _record is not None and _record[0] == os.getpid():
        return _record[2]
    return os.path.join(tempfile.gettempdir(), _RECORD_PREFIX + identity() + _RECORD_SUFFIX)


def _mark(options):
    """Puts PARENT, ANCESTORS and RECORD_PATHS into the child's environment: into os.environ where it
    inherits it."""
    marks = {PARENT: identity(), ANCESTORS: " ".join(_ABOVE[0]),
             RECORD_PATHS: os.pathsep.join(_ABOVE[1] + [_record_path()])}
    env = options.get("env")
    if env is None:
        if any(os.environ.get(k) != v for k, v in marks.items()):
            os.environ.update(marks)
    elif any(env.get(k) != v for k, v in marks.items()):
        options["env"] = {**env, **marks}


def _note_above(line):
    """Appends line to the records of the tool processes above this one that have them still (under
    _lock): one that ended normally removed its record, which is not made again."""
    for path in _ABOVE[1]:
        if path not in _above_records:
            try:
                _above_records[path] = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CLOEXEC)
            except OSError:
                _above_records[path] = None
        if _above_records[path] is not None:
            try:
                os.write(_above_records[path], line)
            except OSError:
                pass


def _note(line):
    """Appends line to this process's record, opened at its first line (under _lock)."""
    global _record
    _note_above(line)
    if _record is None or _record[0] != os.getpid():  # the first, or a forked process's
        path = _record_path()
        try:
            _record = [os.getpid(), os.open(path, os.O_WRONLY | os.O_CREAT | os.O_APPEND | os.O_CLOEXEC, 0o600),
                       path, 0]
        except OSError:  # unrecorded: a SIGKILL of the tool leaves its children running
            _record = [os.getpid(), None, path, 0]
    if _record[1] is not None:
        try:
            _record[3] += os.write(_record[1], line)
        except OSError:
            pass


def _compact():
    """Empties the record once nothing runs and it has grown past COMPACT (under _lock)."""
    if not _running and _record is not None and _record[1] is not None and _record[3] > COMPACT \
            and _record[0] == os.getpid():
        try:
            os.ftruncate(_record[1], 0)
            _record[3] = 0
        except OSError:
            pass


def forget():
    """Removes this process's record, unless a child still runs: the tool's end."""
    global _record
    with _lock:
        if _record is None or _running or _record[0] != os.getpid():
            return
        if _record[1] is not None:
            os.close(_record[1])
            try:
                os.remove(_record[2])
            except OSError:
                pass
        _record = None


atexit.register(forget)


def _recorded(path):
    """The groups a record lists as running."""
    groups = set()
    try:
        with open(path, "rb") as f:
            for line in f:
                if line[:1] in (b"+", b"-") and line[1:-1].isdigit() and line.endswith(b"\n"):
                    (groups.add if line[:1] == b"+" else groups.discard)(int(line[1:-1]))
    except OSError:
        pass
    return groups


def _sessions():
    """{session: {pid: process group}} of the processes running now."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                fields = f.read().rsplit(b")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if len(fields) > 3 and fields[0] != b"Z":
            found.setdefault(int(fields[3]), {})[int(entry)] = int(fields[2])
    return found


def _carries(pid, parent):
    """Whether process pid was started below the tool process parent: with PARENT=parent in its
    environment, or parent among its ANCESTORS."""
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            variables = f.read().split(b"\0")
    except OSError:  # gone, or another user's
        return False
    if f"{PARENT}={parent}".encode() in variables:
        return True
    prefix = f"{ANCESTORS}=".encode()
    return any(v.startswith(prefix) and parent.encode() in v[len(prefix):].split() for v in variables)


# Looks at the records of end_stale at most: a nested run that the first look ended leaves a record too,
# and a test of a killed test run may start a child while the sessions are ended.
STALE_PASSES = 4


def end_stale(directory=None, is_alive=leftovers.alive):
    """Ends the groups that tool processes which are gone left running, as their records in directory
    (the system's temporary directory) list them, and removes the records; returns the process groups
    ended. A session is ended (SIGKILL to each of its process groups) only if one of its processes
    carries the gone process's identity (PARENT, or ANCESTORS for a nested run's child): a number that
    another session took since is left alone, and so is this process's own session (a test run that a
    killed strbench test left running), whose record stays. The records of live processes are kept."""
    directory = directory or tempfile.gettempdir()
    ended, doomed = [], set()
    for _ in range(STALE_PASSES):
        found = _end_stale_once(directory, is_alive, ended, doomed)
        if not found:
            break
        ended += found
    return ended


def _end_stale_once(directory, is_alive, ended, doomed):
    """One look of end_stale: the groups it ended that are not in ended already. doomed: the processes
    killed so far, gone for this look even where the kill has not yet taken effect."""
    try:
        names = sorted(os.listdir(directory))
    except OSError:
        return []
    stale = []
    for name in names:
        found = RECORDS.fullmatch(name)
        if not found:
            continue
        parent = name[len(_RECORD_PREFIX):-len(_RECORD_SUFFIX)]
        pid, started = int(found["pid"]), parent.split("-", 1)[1]
        if pid not in doomed and is_alive(pid) and start_time(pid) in (None, started):
            continue
        stale.append((os.path.join(directory, name), parent))
    if not stale:
        return []
    running, own = _sessions(), os.getsid(0)
    killed = []
    for path, parent in stale:
        keep = False
        for session in sorted(_recorded(path)):
            members = running.get(session, {})
            if not any(_carries(pid, parent) for pid in members):
                continue
            if session == own:
                keep = True
                continue
            for group in sorted(set(members.values()) - {0, 1}):
                kill(group)
                if group not in ended and group not in killed:
                    killed.append(group)
            doomed.update(members)
        if not keep:
            try:
                os.remove(path)
            except OSError:
                pass
    return killed


@contextlib.contextmanager
def quiet():
    """The stop signals blocked in this thread for the block: the threads it starts inherit that. A
    signal that comes meanwhile waits, and its handler runs as the block ends."""
    before = signal.pthread_sigmask(signal.SIG_BLOCK, SIGNALS)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, before)


def start_thread(thread):
    """Starts thread (a threading.Thread) with the stop signals blocked in it; returns it. A signal's
    handler may run meanwhile (another thread took it), but what it raises waits until the thread runs."""
    with hold(), quiet():
        thread.start()
    return thread


class Worker(threading.Thread):
    """A daemon thread that the main thread waits for (join): started by start_thread, it marks its end
    itself. Thread.join cannot be cut short safely: where a handler's exception cuts it, Python takes
    the thread for ended although it runs on."""

    def __init__(self, target, *args):
        super().__init__(target=target, args=args, daemon=True)
        self.launched = False
        self.done = threading.Event()

    def start(self):
        with hold(), quiet():
            super().start()
            self.launched = True
        return self

    def run(self):
        try:
            super().run()
        finally:
            self.done.set()


def join(workers):
    """Waits for each started Worker to end, looking every POLL seconds: in the main thread a signal's
    handler runs in time, whatever thread took the signal."""
    for worker in workers:
        while worker.launched and not worker.done.wait(POLL):
            pass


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
    _mark(options)
    if grace:
        with _lock:
            if _watchdog is None:
                _watchdog = start_thread(threading.Thread(target=_watch, daemon=True))
    process = None
    try:
        with hold():
            # A child inherits the mask of the thread that starts it: the stop signals unblocked for it.
            before = signal.pthread_sigmask(signal.SIG_UNBLOCK, SIGNALS)
            try:
                process = popen(command, start_new_session=True, **options)
            finally:
                signal.pthread_sigmask(signal.SIG_SETMASK, before)
            with _lock:
                _running[process.pid] = grace
                _note(b"+%d\n" % process.pid)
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
        start_thread(timer)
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
            if _running.pop(process.pid, None) is not None:
                _note(b"-%d\n" % process.pid)
                _compact()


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
