"""The outcome of a test4 probe (cmake/probe_outcome.cmake), run by cmake -P over a table of what
try_run gave: a full disk named as such and probed again at the next configure, never taken for a
toolchain that cannot compile the feature."""
import argparse
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OPTS = None

ENOSPC = "/usr/bin/c++ -std=c++23 -o probe.o -c probe.cpp\nprobe.cpp:1: fatal error: error writing to " \
         "ccX.s: No space left on device\ncompilation terminated."

# (what, compiled, run result, compile output, reason, probed again)
CASES = [
    ("passed", "TRUE", "0", "", "", "OFF"),
    ("a compile error", "FALSE", "", "probe.cpp:3: error: 'to_chars' is not a member of 'std'",
     "does not compile or link", "OFF"),
    ("a full disk", "FALSE", "", ENOSPC, 'the disk is full: compiling the probe failed with "No space left on '
     'device"', "ON"),
    ("a full quota", "FALSE", "", "ld: final link failed: Disk quota exceeded",
     'the disk is full: compiling the probe failed with "Disk quota exceeded"', "ON"),
    ("a wrong result", "TRUE", "3", "", "runs wrong (3)", "OFF"),
    # A message about the disk in a compile that worked: the run's result decides.
    ("compiled despite a warning", "TRUE", "0", "warning: No space left on device for the cache", "", "OFF"),
]


def bracket(text):
    """text as a CMake bracket argument, which takes every character as it is."""
    return f"[==[{text}]==]"


class Outcome(unittest.TestCase):
    def test_each_outcome(self):
        module = os.path.join(ROOT, "cmake", "probe_outcome.cmake").replace("\\", "/")
        lines = [f'include("{module}")']
        for i, (_, compiled, run, output, _, _) in enumerate(CASES):
            lines += [f"strbench_probe_outcome(r {compiled} {bracket(run)} {bracket(output)})",
                      f'message(NOTICE "{i}|${{r}}|${{r_RETRY}}")']
        with tempfile.TemporaryDirectory() as tmp:
            script = os.path.join(tmp, "outcomes.cmake")
            with open(script, "w", encoding="utf-8") as f:
                f.write("\n".join(lines) + "\n")
            p = subprocess.run([OPTS.cmake, "-P", script], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True, timeout=120)
        self.assertEqual(p.returncode, 0, p.stdout)
        found = dict(line.split("|", 1) for line in p.stdout.splitlines() if "|" in line)
        for i, (what, _, _, _, reason, again) in enumerate(CASES):
            with self.subTest(what):
                self.assertEqual(found.get(str(i)), f"{reason}|{again}")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", default="cmake")
    OPTS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
