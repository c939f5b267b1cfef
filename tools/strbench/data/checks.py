"""What the presets files and the results files share: the JSON read, its nesting bounded, and the checks
of the values in it. Each fault is one line of the caller's error type, never a traceback."""
from __future__ import annotations

import json
import math

# The files are a few levels deep; deeper is no file of theirs, and would exhaust the recursion of
# the readers (a copy, a dump) later.
MAX_DEPTH = 64
# No figure of a file comes near: 10^12 ns is a quarter of an hour a line. Sums of squares of such values
# over any number of rounds stay finite.
MAX_NUMBER = 1e12


def read(path, error, prefix=""):
    """The JSON of the file at path; error (a type) with one line, prefix first, where it cannot be
    read, is not JSON or nests deeper than MAX_DEPTH."""
    try:
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
    except OSError as e:
        raise error(f"{prefix}{path}: {e.strerror or e}") from None
    except RecursionError:
        raise error(f"{prefix}{path}: nested deeper than {MAX_DEPTH} levels") from None
    except ValueError as e:  # a JSONDecodeError, or text that is not UTF-8
        raise error(f"{prefix}{path}: not JSON ({e})") from None
    if depth(data) > MAX_DEPTH:
        raise error(f"{prefix}{path}: nested deeper than {MAX_DEPTH} levels")
    return data


def depth(data):
    """The nesting of lists and objects in data, without recursion; stops counting past MAX_DEPTH."""
    deepest, level = 0, [(data, 1)]
    while level:
        value, d = level.pop()
        if isinstance(value, (dict, list)):
            deepest = max(deepest, d)
            if d > MAX_DEPTH:
                return d
            level.extend((v, d + 1) for v in (value.values() if isinstance(value, dict) else value))
    return deepest


def number(v, low=0, high=MAX_NUMBER):
    """A finite number from low to high that is not a bool. An int is compared as it is: one too large
    for a float (10**400) is out of range, not an OverflowError."""
    if isinstance(v, bool) or not isinstance(v, (int, float)):
        return False
    return (isinstance(v, int) or math.isfinite(v)) and low <= v <= high


def whole(v, low=0, high=MAX_NUMBER):
    return isinstance(v, int) and not isinstance(v, bool) and low <= v <= high


def text(v):
    """A string or None."""
    return v is None or isinstance(v, str)


def texts(v):
    """A list of strings."""
    return isinstance(v, list) and all(isinstance(x, str) for x in v)
