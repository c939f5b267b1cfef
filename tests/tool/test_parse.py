"""The parser on recorded program outputs."""
import unittest

import support
from strbench.data import parse
from support import SINGLE, TEST1_12, TEST1_15, TEST4_LIBCXX, TEST4_LIBSTDCXX, TEST5_LIBSTDCXX


class RecordedOutputs(unittest.TestCase):
    # fixture, labels, input sets, count in the heading, first row's cells (microseconds)
    CASES = [
        ("gcc-test1.out", TEST1_12, 2, 10000, [0.110, 0.118]),
        ("gcc-test1-verbose.out", TEST1_12, 2, 2, None),
        ("clang-test1.out", TEST1_15, 2, 10000, None),
        ("mingw-test1.out", TEST1_12, 2, 10000, [0.087, 0.233]),
        ("gcc-test2-verbose.out", SINGLE, 1, 2, None),
        ("mingw-test2.out", SINGLE, 1, 10000, [0.792]),
        ("gcc-test3.out", SINGLE, 1, 10000, [0.198]),
        ("gcc-test4.out", TEST4_LIBSTDCXX, 2, 10000, [0.142, 0.158]),
        ("clang-libcxx-test4.out", TEST4_LIBCXX, 2, 10000, None),
        ("gcc-test5.out", TEST5_LIBSTDCXX, 5, 10000, [0.107, 0.105, 0.105, 0.116, 0.119]),
    ]

    def test_rows_labels_and_counts(self):
        for name, labels, sets, count, first in self.CASES:
            with self.subTest(name):
                report = parse.parse_report(support.data(name))
                self.assertEqual(report.labels(), labels)
                self.assertEqual(report.input_sets, sets)
                self.assertEqual(report.count, count)
                self.assertTrue(report.heading.startswith("*** ダミーメッセージの"), report.heading)
                self.assertTrue(report.heading.endswith("の平均の文字列処理時間(μ秒)"), report.heading)
                self.assertEqual(report.note is not None, sets > 1)
                for row in report.rows:
                    self.assertTrue(all(v is not None and v > 0 for v in row.cells), row)
                if first:
                    self.assertEqual(report.rows[0].cells, first)

    def test_missing_cells(self):
        report = parse.parse_report(support.data("missing-test1.out"))
        cells = {row.label: row.cells for row in report.rows}
        self.assertEqual(cells["pointer+memcpy+strlen"], [None, 0.034])
        self.assertEqual(cells["CharAryStream static"], [None, None])
        self.assertEqual(cells["sprintf"], [0.110, 0.118])
        report = parse.parse_report(support.data("missing-test3.out"))
        self.assertEqual([row.cells for row in report.rows], [[0.198], [None], [0.215]])

    def test_five_sets_keep_the_order_of_the_lengths_above_them(self):
        report = parse.parse_report(support.data("gcc-test5.out"))
        self.assertEqual(report.note.split(",")[0].rstrip(), "※メッセージ長(バイト)")
        self.assertEqual([int(n) for n in report.note.split(",")[1:]], [8, 32, 128, 512, 1000])
        self.assertEqual(report.lengths, (8, 32, 128, 512, 1000))
        cells = {row.label: row.cells for row in report.rows}
        self.assertEqual(cells["CharAryStream static"], [0.078, 0.080, 0.079, 0.085, 0.093])

    def test_only_a_sweep_has_lengths(self):
        for name in ("gcc-test1.out", "gcc-test4.out", "gcc-test3.out"):
            with self.subTest(name):
                self.assertIsNone(parse.parse_report(support.data(name)).lengths)
        # note, input sets: one number per set after the label, nothing else
        cases = [("label ,   8,  32", 2, (8, 32)),
                 ("label ,   8,  32", 3, None),
                 ("label ,   8, 3.5", 2, None),
                 ("label ,   8,    ", 2, None),
                 ("a note without commas", 1, None),
                 (None, 2, None)]
        for note, sets, expected in cases:
            with self.subTest(note=note, sets=sets):
                self.assertEqual(parse.lengths_of(note, sets), expected)

    def test_verbose_output_has_commas_before_the_report(self):
        data = support.data("gcc-test2-verbose.out")
        self.assertIn(b"(3.14159,3.14159)> dummy message", data)
        self.assertEqual(len(parse.parse_report(data).rows), 3)


class Passes(unittest.TestCase):
    # fixture (STRBENCH_PASSES and STRBENCH_RESOLUTION=full), labels, passes, input sets, count
    CASES = [("gcc-test1-passes.out", TEST1_12, 3, 2, 100), ("gcc-test5-passes.out", TEST5_LIBSTDCXX, 2, 5, 100),
             ("mingw-test2-passes.out", SINGLE, 2, 1, 1000)]

    def test_each_pass_is_a_report_at_full_resolution(self):
        for name, labels, passes, sets, count in self.CASES:
            with self.subTest(name):
                reports = parse.parse_passes(support.data(name))
                self.assertEqual(passes, len(reports))
                for report in reports:
                    self.assertEqual((labels, sets, count), (report.labels(), report.input_sets, report.count))
                    cells = [v for row in report.rows for v in row.cells]
                    self.assertTrue(all(v > 0 for v in cells))
                    # Nine decimals: no cell is rounded to the nanosecond.
                    self.assertTrue(any(round(v, 3) != v for v in cells))
                self.assertNotEqual(reports[0].rows, reports[-1].rows)  # measured anew each pass
                self.assertEqual(reports[-1], parse.parse_report(support.data(name)))

    def test_the_median_of_several_reports_cell_by_cell(self):
        def report(*cells):
            return parse.ProgramReport("h", 1, None, [parse.Row("sprintf", list(cells))])
        # A cell's median over the reports that have a value for it; "---" where none has.
        merged = parse.median_of([report(3.0, None, 1.0), report(1.0, None, None), report(2.0, None, 7.0),
                                  report(9.0, None, 4.0)])
        self.assertEqual([[2.5, None, 4.0]], [row.cells for row in merged.rows])
        single = report(1.0, 2.0, 3.0)
        self.assertIs(single, parse.median_of([single]))

    def test_one_report_is_one_pass(self):
        self.assertEqual([parse.parse_report(support.data("gcc-test1.out"))],
                         parse.parse_passes(support.data("gcc-test1.out")))

    def test_a_pass_with_other_rows_is_refused(self):
        data = support.data("gcc-test1-passes.out")
        second = data.index(b"***", data.index(b"***") + 1)
        with self.assertRaisesRegex(parse.ParseError, "pass 2 prints other rows than pass 1"):
            parse.parse_passes(data[:second] + data[second:].replace(b",sprintf  ", b",Sprintf  ", 1))
        with self.assertRaisesRegex(parse.ParseError, "no report rows"):
            parse.parse_passes(data[:data.rindex(b"\n***") + 60])


class Malformed(unittest.TestCase):
    HEADING = "\n*** ダミーメッセージの5回の平均の文字列処理時間(μ秒)\n\n".encode("cp932")
    CASES = [
        ("no heading", b",sprintf               ,       0.452,\n"),
        ("no rows", HEADING),
        ("a number that is not", HEADING + b",sprintf               ,       0.4x2,\n"),
        ("negative", HEADING + b",sprintf               ,      -0.452,\n"),
        ("rows of two widths", HEADING + b",a ,       0.100,       0.200\n,b ,       0.100,\n"),
        ("a label twice", HEADING + b",a ,       0.100,\n,a ,       0.200,\n"),
        ("junk after the rows", HEADING + b",a ,       0.100,\nSegmentation fault\n"),
        ("a row without cells", HEADING + b",a ,\n"),
    ]

    def test_each_is_rejected(self):
        for why, data in self.CASES:
            with self.subTest(why), self.assertRaises(parse.ParseError):
                parse.parse_report(data)

    def test_truncated_output_is_rejected(self):
        data = support.data("gcc-test1.out")
        self.assertRaises(parse.ParseError, parse.parse_report, data[:data.index(b"\n,") + 20])


if __name__ == "__main__":
    unittest.main()
