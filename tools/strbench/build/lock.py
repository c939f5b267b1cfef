"""A lock per build tree: a run holds it from the configure step to its end, so that no other run
configures, builds or runs that tree meanwhile. The lock is an flock on a file in the tree, which the
system drops when its holder ends however it ends; the file names the holder (PID, start time and
command) for the message of the run that finds it held."""
from __future__ import annotations

import contextlib
import datetime
import errno
import fcntl
import json
import os
import sys

from strbench.errors import TreeBusy

LOCK_FILE = "strbench.lock"


def holder_record(pid=None, started=None, command=None):
    """What the lock file says of its holder: this process, now, its command line."""
    return {"pid": os.getpid() if pid is None else pid,
            "started": started or datetime.datetime.now().astimezone().isoformat(timespec="seconds"),
            "command": " ".join(command if command is not None else ["strbench"] + sys.argv[1:])}


def holder_text(record):
    """The other run as the message names it: "PID 4242, started ..., strbench run ..."."""
    if not isinstance(record, dict) or not record.get("pid"):
        return "a run that has not yet said who it is"
    text = f"PID {record['pid']}"
    if record.get("started"):
        text += f", started {record['started']}"
    if record.get("command"):
        text += f": {record['command']}"
    return text


def _read_holder(handle):
    handle.seek(0)
    try:
        return json.loads(handle.read() or "null")
    except ValueError:
        return None


# What a refused run can do instead; test has no --build-root.
RUN_ADVICE = "wait for it to end, or give this run another --build-root"
TEST_ADVICE = "wait for it to end"


def acquire(tree, record=None, advice=RUN_ADVICE):
    """Locks the build tree (made if needed) without waiting and returns the open lock file, or raises
    TreeBusy naming the run that holds it, then advice. OSError where the lock file cannot be made."""
    os.makedirs(tree, exist_ok=True)
    handle = open(os.path.join(tree, LOCK_FILE), "a+", encoding="utf-8")
    try:
        fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError as e:
        holder = _read_holder(handle)
        handle.close()
        if e.errno not in (errno.EAGAIN, errno.EACCES, errno.EWOULDBLOCK):
            raise
        raise TreeBusy(f"{tree} is in use by another strbench run ({holder_text(holder)}); {advice}") from None
    handle.seek(0)
    handle.truncate()
    handle.write(json.dumps(record or holder_record()) + "\n")
    handle.flush()
    return handle


@contextlib.contextmanager
def held(trees, on_unlockable=None, advice=RUN_ADVICE):
    """Locks every tree, in one order (so two runs wanting several never wait on each other), and
    unlocks them on leaving; refuses at once (TreeBusy) when one is held, the others released.
    on_unlockable(tree, error): called for a tree whose lock file cannot be made (a tree that cannot be
    written), which is then used without the lock. advice: what TreeBusy's message suggests."""
    with contextlib.ExitStack() as stack:
        for tree in sorted(dict.fromkeys(os.path.realpath(t) for t in trees)):
            try:
                handle = acquire(tree, advice=advice)
            except OSError as e:
                if on_unlockable:
                    on_unlockable(tree, e)
                continue
            stack.callback(release, handle)
        yield


def release(handle):
    """Unlocks: the file is emptied first, so that it names no run that has ended."""
    try:
        handle.truncate(0)
    except OSError:
        pass
    handle.close()
