"""--programs and --techniques on recorded results, and the checks made before a run."""
import csv
import io
import unittest

import fakes
import support
from strbench import PROGRAMS
from strbench.data import filters, known_rows
from strbench.report import csv as report_csv
from strbench.measure import run

A = support.path("results-hostA.json")
B = support.path("results-hostB.json")


def rows_of(table):
    return {(r.program, r.technique) for r in table.rows}


class Filters(unittest.TestCase):
    def test_make_refuses_what_matches_nothing(self):
        for programs, techniques, message in (("test1,test9", None, r"unknown program\(s\) test9"),
                                              (",", None, "no program named"),
                                              (None, "[", "not a regular expression")):
            with self.subTest(programs=programs, techniques=techniques):
                with self.assertRaisesRegex(filters.FilterError, message):
                    filters.make(programs, techniques, PROGRAMS)
        chosen = filters.make(["test3,test1", "test3"], "x", PROGRAMS)
        self.assertEqual(chosen.programs, ("test1", "test3"))  # in the programs' order, once each

    def test_rows_kept_in_a_merged_table(self):
        for programs, techniques, expected in (
                ("test2", None, {("test2", t) for t in ("sprintf", "CharAryStream", "stringstream")}),
                (None, "^WTL.*Format", {("test1", "WTL::CString Format")}),
                ("test1,test3", "CharAryStream$", {("test3", "CharAryStream")}),
                (None, "stream$", {("test2", "stringstream"), ("test3", "stringstream")})):
            with self.subTest(programs=programs, techniques=techniques):
                chosen = filters.make(programs, techniques, PROGRAMS)
                t = support.two_hosts(chosen=chosen).table
                self.assertEqual(rows_of(t), expected)
                # The relative column still refers to the baseline row that was dropped.
                self.assertTrue(all(cell.relative is not None for row in t.rows for cell in row.cells
                                    if cell.headline is not None and cell.headline > 0))

    def test_check_rows_before_a_run(self):
        check = run.check_rows
        self.assertEqual(check(filters.Filter(), "sprintf"), list(PROGRAMS))
        self.assertEqual(check(filters.make(None, "WTL", PROGRAMS), "sprintf"), ["test1"])
        self.assertEqual(check(filters.make("test2,test3", None, PROGRAMS), "CharAryStream"), ["test2", "test3"])
        for chosen, baseline, message in ((filters.Filter(), "printf", "'printf' is a row of none"),
                                          (filters.make(None, "WTL", PROGRAMS), "CharAryStream",
                                           "'CharAryStream' is a row of none of test1"),
                                          (filters.make("test3", "local", PROGRAMS), "sprintf",
                                           "matches no row of test3")):
            with self.subTest(baseline=baseline):
                with self.assertRaisesRegex(filters.FilterError, message):
                    check(chosen, baseline)

    def test_a_program_without_known_rows_is_not_refused_before_its_report(self):
        programs = PROGRAMS + ("test9",)
        self.assertNotIn("test9", known_rows.KNOWN_ROWS)
        self.assertEqual(run.check_rows(filters.make(None, "Char", programs), "only-in-test9", programs),
                         [*PROGRAMS, "test9"])
        # Once its rows are parsed, they count like the known ones.
        parsed = dict(known_rows.KNOWN_ROWS, test9=("sprintf", "new::format"))
        self.assertEqual(run.check_rows(filters.make(None, "new::", programs), "sprintf", programs, parsed),
                         ["test9"])


class Command(unittest.TestCase):
    def test_report_filters(self):
        status, out, err = fakes.main("report", A, B, "--programs", "test1", "--techniques", "CharAryStream",
                                    "--format", "csv")
        self.assertEqual(status, 0, err)
        rows = list(csv.DictReader(io.StringIO(out)))
        self.assertEqual({(r["program"], r["technique"]) for r in rows},
                         {("test1", "CharAryStream local"), ("test1", "CharAryStream static")})
        self.assertEqual(len(rows), 2 * 2 * 4)  # two input sets, four columns

    def test_report_refuses_a_filter_that_matches_nothing(self):
        for args, message in ((["--programs", "test4"], r"unknown program\(s\) test4 \(known: test1, test2, "
                                                         r"test3\)"),
                              (["--programs", "test2", "--techniques", "WTL"], "matches no row of test2")):
            with self.subTest(args):
                status, out, err = fakes.main("report", A, *args)
                self.assertEqual(status, 2, err)
                self.assertRegex(err, message)

    def test_values_one_row_per_repetition(self):
        analysis = support.two_hosts()
        rows = list(csv.DictReader(io.StringIO(report_csv.render_values(analysis))))
        cells = [(r, c, cell) for r, c, cell in analysis.table.cells() if cell.summary is not None]
        self.assertEqual(len(rows), sum(len(cell.values) for _, _, cell in cells))
        # hostB mingw, test1 strcpy+strcat on the long line: 132, 85 and 127 ns in rounds 1 to 3.
        picked = [(r["round"], r["value_ns"], r["min_ns"]) for r in rows
                  if (r["column"], r["technique"], r["input_set"]) == ("hostB mingw", "strcpy+strcat", "1")]
        self.assertEqual(picked, [("1", "132.0", "85.0"), ("2", "85.0", "85.0"), ("3", "127.0", "85.0")])
        missing = [r for r in rows if r["value_ns"] == ""]
        self.assertTrue(missing and all(r["round"] for r in missing))
        status, out, err = fakes.main("report", A, "--format", "csv", "--values")
        self.assertEqual(status, 0, err)
        self.assertEqual(out.splitlines()[0].split(",")[-2:], ["round", "value_ns"])


if __name__ == "__main__":
    unittest.main()
