"""strbench: builds the benchmark programs in several configurations, runs them and compares."""
import os
import pathlib
import sys

# The repository: this package lives in <source>/tools/strbench.
SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]

PROGRAMS = ("test1", "test2", "test3", "test4")


def log(message, stream=None):
    """One line of the tool's own output, "strbench: message", on stderr unless stream is given."""
    print(f"strbench: {message}", file=stream or sys.stderr, flush=True)


def unwritable(path):
    """Why a file cannot be written at path, or None. Missing directories do not count: the writers
    create them."""
    if os.path.isdir(path):
        return "is a directory"
    if os.path.exists(path) and not os.access(path, os.W_OK):
        return "is not writable"
    directory = os.path.dirname(os.path.abspath(path))
    while not os.path.exists(directory):
        directory = os.path.dirname(directory)
    if not os.path.isdir(directory):
        return f"{directory} is not a directory"
    if not os.access(directory, os.W_OK | os.X_OK):
        return f"cannot write in {directory}"
    return None
