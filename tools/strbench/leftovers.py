"""What a run leaves when it is killed outright (SIGKILL, which no handler sees): its temporary files
and directories carry the PID that made them (tag), and a later run removes those whose process is
gone (remove_stale)."""
from __future__ import annotations

import os
import re
import shutil

# A tagged name: <prefix>pid<PID>-<anything without a dash><suffix>.
_TAG = r"pid(?P<pid>\d+)-[^-/]*"
# The temporary trees of the tool's own test suite (its support module names them with tag): a test
# run that a SIGKILLed strbench test left behind is removed by the next run or test.
TEST_PREFIX = "strbench-test-"


def tag(prefix):
    """prefix with this process's PID, as the prefix of a temporary name (tempfile's prefix=)."""
    return f"{prefix}pid{os.getpid()}-"


def pattern(prefix, suffix=""):
    """The names that tag(prefix) starts, ending in suffix; prefix and suffix are regular expressions."""
    return re.compile(f"{prefix}{_TAG}{suffix}")


def test_trees():
    """The names of the test suite's temporary trees."""
    return pattern(TEST_PREFIX)


def alive(pid):
    """Whether process pid runs: not gone, not a zombie waiting to be reaped."""
    if pid == os.getpid():
        return True
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:  # another user's
        return True
    except OverflowError:
        return False
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return True


def remove_stale(directory, names, is_alive=alive):
    """Removes the entries of directory whose name fully matches names (pattern) and whose PID's
    process is gone; returns their paths. What cannot be removed stays, silently."""
    try:
        entries = os.listdir(directory)
    except OSError:
        return []
    removed = []
    for name in sorted(entries):
        found = names.fullmatch(name)
        if not found or is_alive(int(found["pid"])):
            continue
        path = os.path.join(directory, name)
        try:
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.remove(path)
        except OSError:
            continue
        removed.append(path)
    return removed
