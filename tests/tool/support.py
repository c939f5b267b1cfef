"""Shared by the tool's tests: the package on sys.path and the recorded fixtures."""
import json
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


# Recorded reports that fake programs print, one per program (count 10000).
FIXTURES = {"test1": "gcc-test1.out", "test2": "mingw-test2.out", "test3": "gcc-test3.out", "test4": "gcc-test4.out"}


def fake_build(root, body="", preset="gcc"):
    """A build tree of preset under root whose programs are shell scripts: each appends "PID ARGS" to
    root/started, runs body (shell code) and prints its recorded report with the count it was given.
    For --no-build --build-root root. Returns the path of the log of started programs."""
    bin_dir = os.path.join(root, preset, "bin")
    os.makedirs(bin_dir)
    started = os.path.join(root, "started")
    for program, fixture in FIXTURES.items():
        script = os.path.join(bin_dir, program)
        with open(script, "w", encoding="utf-8") as f:
            f.write(f'#!/bin/sh\necho "$$ {program} $*" >> "{started}"\nn=${{1#-c}}\n{body}\n'
                    f'LC_ALL=C sed "s/10000/$n/" "{path(fixture)}"\n')
        os.chmod(script, 0o755)
    config = {"name": preset, "bin_dir": bin_dir, "build_type": "Release", "compiler": "/usr/bin/g++",
              "compiler_id": "GNU", "compiler_version": "12.2.0", "cxx_flags": "-O2", "emulator": [],
              "executable_suffix": "", "linker_flags": "", "stdlib": "libstdc++"}
    with open(os.path.join(root, preset, "strbench-config.json"), "w", encoding="utf-8") as f:
        json.dump(config, f)
    return started


def started_programs(log):
    """[(pid, program, args)] from the log that fake_build's programs write."""
    if not os.path.exists(log):
        return []
    with open(log, encoding="utf-8") as f:
        return [(int(line.split()[0]), line.split()[1], line.split()[2:]) for line in f if line.strip()]
