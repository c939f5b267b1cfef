"""One real run: builds the gcc preset in a temporary tree, measures, reports (slow)."""
import csv
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import support
from strbench.report import chart, plot
from strbench.measure import counts
from strbench.data import results
from strbench.analysis import analyse, table

sys.path.insert(0, os.path.dirname(support.HERE))
import program_rows  # noqa: E402

GCC_FEATURES = program_rows.expected_features("gcc")  # the gcc preset builds no CString rows
TEST4_ROWS = program_rows.labels("test4", GCC_FEATURES)
TEST5_ROWS = program_rows.labels("test5", GCC_FEATURES)
ROWS_FILE = "tools/strbench/rows.json"


def strbench(*args):
    """The launcher, as a user runs it: (exit status, standard output, standard error)."""
    p = subprocess.run([support.LAUNCHER, *args], cwd=support.ROOT, stdin=subprocess.DEVNULL,
                       capture_output=True, text=True, timeout=600)
    return p.returncode, p.stdout, p.stderr


def row_differences(measured):
    """What the gcc column printed against what the table of rows lists, one line per row too many
    or missing: [(program, technique)] in the order measured."""
    problems = []
    for program in program_rows.programs():
        listed = program_rows.labels(program, GCC_FEATURES)
        printed = list(dict.fromkeys(t for p, t in measured if p == program))
        for i, label in enumerate(printed):
            if label not in listed:
                after = f" (after {printed[i - 1]!r})" if i else " (first)"
                problems.append(f"{program} prints {label!r}, which {ROWS_FILE} does not list{after}")
        for label in listed:
            if label not in printed:
                problems.append(f"{ROWS_FILE} lists {label!r} for {program} in the gcc configuration, "
                                "which it does not print")
    return problems


@unittest.skipUnless(shutil.which("g++") and shutil.which("cmake"), "g++ or cmake is not installed")
class EndToEnd(unittest.TestCase):
    def test_run_then_report(self):
        with tempfile.TemporaryDirectory() as tmp:
            first = os.path.join(tmp, "results", "first.json")  # a folder not there yet, as in a fresh clone
            picture = os.path.join(tmp, "chart.png")
            args = ["run", "--presets", "gcc", "--build-root", tmp, "--count", "2000", "--repetitions", "2",
                    "--results", first, "--format", "json"]
            if plot.available():
                args += ["--chart", picture]
            status, out, err = strbench(*args)
            self.assertEqual(status, 0, err)
            self.assertIn("strbench: built gcc (native)", err)
            self.assertNotIn("journal", err)  # written from the first round, removed once the results are saved
            self.assertEqual(os.listdir(os.path.dirname(first)), ["first.json"])
            self.assertTrue(os.path.exists(os.path.join(tmp, "gcc", "strbench-config.json")))
            doc = json.loads(out)
            self.assertEqual([c["configuration"] for c in doc["columns"]], ["gcc", "gcc twin"])
            gcc = [m for m in doc["measurements"] if m["column"] == "gcc"]
            self.assertEqual(row_differences([(m["program"], m["technique"]) for m in gcc]), [])
            inputs = {program: program_rows.input_sets(program) for program in program_rows.programs()}
            self.assertEqual(len(gcc), sum(len(program_rows.labels(p, GCC_FEATURES)) * n for p, n in inputs.items()))
            self.assertEqual(len(doc["measurements"]), 2 * len(gcc))
            self.assertTrue(all(m["n"] == 2 and m["count"] == 2000 for m in doc["measurements"]), doc)
            data = results.Results.load(first).data()
            self.assertEqual(data["count"], {"test1": 2000, "test2": 2000, "test3": 2000, "test4": 2000,
                                             "test5": 2000})
            for program, rows in (("test4", TEST4_ROWS), ("test5", TEST5_ROWS)):
                measured = [m["technique"] for m in doc["measurements"]
                            if m["program"] == program and m["input_set"] == 1 and m["column"] == "gcc"]
                self.assertEqual(measured, rows)
            panels = chart.panels(analyse.analyse([table.Run(first, data)]))
            self.assertEqual([(p.program, p.sets) for p in panels][-2:], [("test4", 2), ("test5", 5)])
            self.assertEqual(data["repetitions"], 2)
            self.assertEqual(data["configurations"][0]["config"]["compiler_id"], "GNU")
            self.assertIn("host", data["context"])
            if plot.available():
                self.assertGreater(os.path.getsize(picture), 10000)
            self.check_counts(data, doc)

            # The count chosen by calibration, on the same build tree, for some rows only.
            second = os.path.join(tmp, "second.json")
            status, out, err = strbench("run", "--presets", "gcc", "--build-root", tmp, "--no-build",
                                        "--budget", "3", "--repetitions", "2", "--results", second,
                                        "--format", "csv", "--counts", "off", "--twin", "off",
                                        "--programs", "test1,test3", "--techniques", "^(sprintf|CharAryStream.*)$")
            self.assertEqual(status, 0, err)
            chosen = results.Results.load(second).data()
            # Several short measurements of each cell a round: runs of their own, or passes in one run where
            # the start-up is dear (a busy machine's calibration can find it so).
            samples, passes = chosen["samples"], (chosen["passes"] or {}).get("gcc", 1)
            self.assertGreater(samples, 1)
            self.assertIn(passes, (1, samples))
            self.assertEqual(chosen["rounds_done"], 2)
            rows = list(csv.DictReader(io.StringIO(out)))
            self.assertEqual(sorted({(r["program"], r["technique"]) for r in rows}),
                             [("test1", "CharAryStream local"), ("test1", "CharAryStream static"),
                              ("test1", "sprintf"), ("test3", "CharAryStream"), ("test3", "sprintf")])
            self.assertEqual(len(rows), 3 * 2 + 2)
            self.assertEqual({r["counts_status"] for r in rows}, {"off"})

            status, out, err = strbench("report", first, second)
            self.assertEqual(status, 0, err)
            self.assertRegex(out, r"\| +first gcc +\| +first gcc twin +\| +second gcc +\|")
            self.assertRegex(out, r"\| set \| +second gcc /first gcc +\|")  # the twin apart, as the noise:
            self.assertRegex(out, r"\| set \| +first gcc twin /first gcc +\|")

    def check_counts(self, data, doc):
        """The counts under callgrind: exact, so they can be compared outright."""
        if not counts.valgrind():
            self.assertEqual(data["counts"]["configurations"]["gcc"]["status"], "unavailable")
            return
        self.assertEqual(data["counts"]["configurations"]["gcc"], {"status": "measured"})
        cells = {(m["technique"], m["input_set"]): m for m in doc["measurements"]
                 if m["program"] == "test1" and m["column"] == "gcc"}
        for input_set in (0, 1):
            with self.subTest(input_set=input_set):
                self.assertEqual(cells["std::string static", input_set]["allocations_per_line"], 0)
                self.assertGreaterEqual(cells["stringstream local", input_set]["allocations_per_line"], 1)
                self.assertLess(cells["pointer+memcpy+strlen", input_set]["instructions_per_line"],
                                cells["sprintf", input_set]["instructions_per_line"])
        for m in doc["measurements"]:
            for field in ("instructions_per_line", "estimated_cycles_per_line"):
                self.assertGreater(m[field], 0, m)


class RowDifferences(unittest.TestCase):
    def test_names_the_row_and_the_file(self):
        printed = [(p, t) for p in program_rows.programs() for t in program_rows.labels(p, GCC_FEATURES)]
        self.assertEqual(row_differences(printed), [])
        extra = printed[:]
        extra.insert(extra.index(("test4", "fmt::format_to")) + 1, ("test4", "my builder"))
        self.assertEqual(row_differences(extra), [f"test4 prints 'my builder', which {ROWS_FILE} does not list "
                                                  "(after 'fmt::format_to')"])
        missing = [x for x in printed if x != ("test1", "sprintf")]
        self.assertEqual(row_differences(missing), [f"{ROWS_FILE} lists 'sprintf' for test1 in the gcc "
                                                    "configuration, which it does not print"])


if __name__ == "__main__":
    unittest.main()
