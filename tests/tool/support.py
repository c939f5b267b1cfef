"""Shared by the tool's tests: the package on sys.path and the recorded fixtures."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
DATA = os.path.join(HERE, "data")
LAUNCHER = os.path.join(ROOT, "strbench")

sys.path.insert(0, os.path.join(ROOT, "tools"))

from strbench import results, table  # noqa: E402


def data(name):
    with open(os.path.join(DATA, name), "rb") as f:
        return f.read()


def path(name):
    return os.path.join(DATA, name)


def run_of(name):
    return table.Run(name, results.load(path(name)))


def two_hosts(stat="min", baseline="sprintf"):
    """The table of the two recorded results files: hostA (gcc, clang) and hostB (gcc, mingw)."""
    return table.build([run_of("results-hostA.json"), run_of("results-hostB.json")], stat, baseline)
