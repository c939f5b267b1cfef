"""The technique libraries of this build tree in its in-process host: each program's rows, in its
report's order, pass the host's line check on every one of its input sets, on a library and on a
placement variant of it side by side."""
import argparse
import json
import os
import subprocess
import sys
import unittest

OPTS = None


def record():
    with open(os.path.join(OPTS.tree, "strbench-config.json"), encoding="utf-8") as f:
        return json.load(f)


def report(program):
    """The labels and the number of value columns of the program's report of one call a row."""
    p = subprocess.run([os.path.join(record()["bin_dir"], program), "-c1"], stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=120, check=True)
    rows = [line.split(b",") for line in p.stdout.splitlines() if line.startswith(b",")]
    return [r[1].decode("ascii").strip() for r in rows], {len(r) - 2 for r in rows}


class Libraries(unittest.TestCase):
    def test_each_library_gives_its_programs_rows_and_input_sets(self):
        found = record().get("in_process")
        if not found:
            self.skipTest("this configuration has no in-process instrument")
        self.assertLessEqual({"test1", "test4", "test5"}, set(found["libraries"]))
        for program, library in found["libraries"].items():
            with self.subTest(program=program):
                placed = found["variants"].get(program) or [library]
                p = subprocess.run([found["host"], "--rounds", "1", "--count", "1", "--pairs", "1", library, placed[0]],
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
                self.assertEqual(0, p.returncode, p.stderr)
                self.assertEqual(b"", p.stderr)
                lines = p.stdout.decode("ascii").splitlines()
                self.assertTrue(lines[0].startswith(f"host 1 {program} "), lines[0])
                labels, columns = report(program)
                self.assertEqual([f"AB {label}" for label in labels],
                                 [line.split(" ", 2)[2] for line in lines if line.startswith("row ")])
                sets = {line.split(" ")[3] for line in lines if line.startswith("round ")}
                self.assertEqual({len(sets)}, columns)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--tree", required=True, help="the build tree")
    OPTS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
