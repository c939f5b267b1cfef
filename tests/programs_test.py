"""The programs as a user runs them: their exact output, apart from the timing digits."""
import argparse
import os
import re
import subprocess
import sys
import unittest

import program_rows

OPTS = None

TITLE = "\nダミーメッセージの文字列処理時間の計測\n".encode("cp932")
NOTE = "※数値→文字列の書式のない文字列操作ではltoaで数値を文字列化\n".encode("cp932")
TEST4_NOTE = "※この構成で使えない方式の行は出力しない。行番号はどの方式も符号付き32ビット値\n".encode("cp932")
# test5's message lengths, newline included, each printed above its column.
TEST5_LENGTHS = [8, 32, 128, 512, 1000]
TEST5_NOTE = ("※メッセージ長(バイト) " + "".join(",{:12d}".format(n) for n in TEST5_LENGTHS) + "\n").encode("cp932")


def heading(count):
    return "\n*** ダミーメッセージの{}回の平均の文字列処理時間(μ秒)\n".format(count).encode("cp932")


def count_line(count):
    return "出力回数 {:9d} (の平均)\n".format(count).encode("cp932")


LINE0 = b"a.c(1) : test> dummy message\n"
LINE1 = b"abcdefghijklmnopqrstuvwxyz0123456789.tmp(1234567890) : test> dummy message\n"
TEST2_LINE = b"test2/test2.cpp(1234) : test (3.14159,3.14159)> dummy message\n"
TEST3_PRINTED = b"abcdefghijk.lmn         (    123456) : test 0x0000ffffff11ff\n"
TEST3_STREAMED = b"abcdefghijk.lmn         (    123456) : test 00000xffffff11ff\n"


def test5_line(length):
    """test5's line at one message length: "dummy message " over and over, cut one short, and a newline."""
    return b"a.c(1) : test> " + (b"dummy message " * 72)[:length - 1] + b"\n"


CELL2 = rb",(?: {0,11}\d+\.\d{3}| {9}---)"
CELL1 = rb"(?: {0,11}\d+\.\d{3}| {9}---),"
# The same cells under STRBENCH_RESOLUTION=full: nine decimals, as wide as they need beyond the twelve.
FULL_CELL2 = rb",(?: {0,1}\d+\.\d{9}| {9}---)"
FULL_CELL1 = rb"(?: {0,1}\d+\.\d{9}| {9}---),"
# What the comparison tool alone sets; a default run has none of them.
TOOL_VARIABLES = ("STRBENCH_PASSES", "STRBENCH_RESOLUTION", "STRBENCH_WARMUP")


def test1_labels():
    return program_rows.padded("test1", cstring=OPTS.cstring)


def featured_labels(program):
    """The rows the configuration must print; for one the table does not name, what its build found."""
    expected = program_rows.expected_features(OPTS.configuration)
    return program_rows.padded(program, OPTS.features if expected is None else expected)


def test4_labels():
    return featured_labels("test4")


def test5_labels():
    return featured_labels("test5")


def single_labels(program):
    return program_rows.padded(program)


def run(program, *args, env=None):
    """Runs the program without the tool's variables, or with those in env."""
    cmd = [c for c in OPTS.emulator.split(";") if c]
    cmd += [os.path.join(OPTS.bin, program + OPTS.suffix)] + list(args)
    environment = {k: v for k, v in os.environ.items() if k not in TOOL_VARIABLES}
    environment.update(env or {})
    p = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120,
                       env=environment)
    out, err = p.stdout, p.stderr
    if OPTS.suffix == ".exe":
        # A Windows console program writes every newline as CR LF.
        out, err = out.replace(b"\r\n", b"\n"), err.replace(b"\r\n", b"\n")
    return p.returncode, out, err


def printed_labels(out):
    """The labels of the report's rows, unpadded."""
    return [line[1:].split(b" ,", 1)[0].rstrip().decode("cp932", "replace")
            for line in out.split(b"\n") if line.startswith(b",")]


def row_source(program):
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    listed = os.path.join(program, "rows.def")
    return listed if os.path.exists(os.path.join(root, listed)) else os.path.join(program, program + ".cpp")


def check_rows(test, program, out, labels):
    """Fails with one line per row that the program prints and rows.json does not list, or the reverse."""
    printed = printed_labels(out)
    expected = [label.rstrip() for label in labels]
    if printed == expected:
        return
    source = row_source(program)
    where = f"configuration {OPTS.configuration!r}" if OPTS.configuration else "this configuration"
    lines = program_rows.row_differences(
        program, printed, expected,
        f"add it there at that place, or take it out of {source}",
        f"add it to {source}, or take it out of {program_rows.ROWS_JSON}; a row behind a feature needs the "
        f"feature in this configuration's list there")
    test.fail("\n".join([f"{program}'s rows differ from {program_rows.ROWS_JSON} in {where}:"] + lines))


def row_pattern(label, cells, full=False):
    """A row of one cell (test2, test3) or of cells cells side by side, one per input set."""
    if cells > 1:
        return b"," + re.escape(label.encode()) + b" " + (FULL_CELL2 if full else CELL2) * cells + b"\n"
    return b"," + re.escape(label.encode()) + b" ," + (FULL_CELL1 if full else CELL1) + b"\n"


def report_pattern(count, labels, cells, note=NOTE, passes=1, full=False):
    """The whole report, passes times over, its cells of three decimals or full."""
    body = re.escape(heading(count))
    if cells > 1:
        body += re.escape(note)
    body += b"\n" + b"".join(row_pattern(label.ljust(21), cells, full) for label in labels)
    return re.compile(body * passes + rb"\Z")


class Quiet(unittest.TestCase):
    def check(self, program, labels, cells, note=NOTE):
        code, out, err = run(program, "-c100")
        self.assertEqual(0, code)
        self.assertEqual(TITLE, err)
        self.assertEqual(40, len(err))
        check_rows(self, program, out, labels)
        self.assertRegex(out, report_pattern(100, labels, cells, note))

    def test_test1(self):
        self.check("test1", test1_labels(), 2)

    def test_test4(self):
        self.check("test4", test4_labels(), 2, TEST4_NOTE)

    def test_test5(self):
        self.check("test5", test5_labels(), 5, TEST5_NOTE)

    def test_test2(self):
        self.check("test2", single_labels("test2"), 1)

    def test_test3(self):
        self.check("test3", single_labels("test3"), 1)

    def test_row_widths(self):
        _, out, _ = run("test1", "-c10")
        rows = [r for r in out.split(b"\n") if r.startswith(b",")]
        self.assertEqual(len(test1_labels()), len(rows))
        self.assertEqual({49}, {len(r) for r in rows})
        _, out, _ = run("test4", "-c10")
        self.assertEqual({49}, {len(r) for r in out.split(b"\n") if r.startswith(b",")})
        _, out, _ = run("test5", "-c10")
        self.assertEqual({88}, {len(r) for r in out.split(b"\n") if r.startswith(b",")})
        _, out, _ = run("test3", "-c10")
        self.assertEqual([37] * len(single_labels("test3")), [len(r) for r in out.split(b"\n") if r.startswith(b",")])


class Verbose(unittest.TestCase):
    ENV = None

    def check(self, program, count, labels, passes, lines):
        code, out, err = run(program, "-v", "-c%d" % count, env=self.ENV)
        self.assertEqual(0, code)
        check_rows(self, program, out, labels)
        expected_err = TITLE + count_line(count)
        for _ in range(passes):
            for label in labels:
                expected_err += b"\t" + label.encode() + b":start\n"
                expected_err += b"\t" + label.encode() + b":end (\x00)\n"
        pattern = re.escape(expected_err).replace(re.escape(b"\x00"), rb"\d+\.\d{6}")
        self.assertRegex(err, re.compile(pattern + rb"\Z"))
        built = b"".join(line * count for line in lines)
        self.assertEqual(built, out[: len(built)])
        return out[len(built):]

    def test_test1(self):
        labels = test1_labels()
        rest = self.check("test1", 3, labels, 2, [LINE0] * len(labels) + [LINE1] * len(labels))
        self.assertRegex(rest, report_pattern(3, labels, 2))

    def test_test4(self):
        # Every row builds test1's line, the same bytes on both input sets.
        labels = test4_labels()
        rest = self.check("test4", 2, labels, 2, [LINE0] * len(labels) + [LINE1] * len(labels))
        self.assertRegex(rest, report_pattern(2, labels, 2, TEST4_NOTE))

    def test_test5(self):
        # Every row on each length in turn, each line whole: the longest is 1015 characters.
        labels = test5_labels()
        lines = [test5_line(n) for n in TEST5_LENGTHS]
        self.assertEqual([23, 47, 143, 527, 1015], [len(line) for line in lines])
        rest = self.check("test5", 2, labels, len(lines), [line for line in lines for _ in labels])
        self.assertRegex(rest, report_pattern(2, labels, 5, TEST5_NOTE))

    def test_test2(self):
        labels = single_labels("test2")
        rest = self.check("test2", 4, labels, 1, [TEST2_LINE] * len(labels))
        self.assertRegex(rest, report_pattern(4, labels, 1))

    def test_test3(self):
        labels = single_labels("test3")
        rest = self.check("test3", 2, labels, 1, [TEST3_PRINTED, TEST3_STREAMED, TEST3_STREAMED])
        self.assertRegex(rest, report_pattern(2, labels, 1))


class VerboseWarmedUp(Verbose):
    """The warm-up before the first batch prints nothing: every verbose byte but the times as without it."""
    ENV = {"STRBENCH_WARMUP": "5"}


class ToolVariables(unittest.TestCase):
    """What the comparison tool sets: STRBENCH_PASSES reports after one another, STRBENCH_RESOLUTION=full
    cells, neither changing anything else."""
    CASES = [
        ({"STRBENCH_PASSES": "3"}, 3, False),
        ({"STRBENCH_RESOLUTION": "full"}, 1, True),
        ({"STRBENCH_PASSES": "2", "STRBENCH_RESOLUTION": "full", "STRBENCH_WARMUP": "10"}, 2, True),
        # Values that are not theirs give the default report.
        ({"STRBENCH_PASSES": "0", "STRBENCH_RESOLUTION": "FULL", "STRBENCH_WARMUP": "-1"}, 1, False),
    ]

    def programs(self):
        return [("test1", test1_labels(), 2, NOTE), ("test4", test4_labels(), 2, TEST4_NOTE),
                ("test5", test5_labels(), 5, TEST5_NOTE), ("test2", single_labels("test2"), 1, NOTE),
                ("test3", single_labels("test3"), 1, NOTE)]

    def test_reports_and_cells(self):
        for env, passes, full in self.CASES:
            for program, labels, cells, note in self.programs():
                with self.subTest(program=program, env=env):
                    code, out, err = run(program, "-c100", env=env)
                    self.assertEqual(0, code)
                    self.assertEqual(TITLE, err)
                    self.assertTrue(out.startswith(heading(100)))
                    self.assertEqual(passes, out.count(heading(100)))
                    self.assertRegex(out, report_pattern(100, labels, cells, note, passes, full))
                    for report in out.split(heading(100))[1:]:
                        check_rows(self, program, heading(100) + report, labels)
                    for row in (line for line in out.split(b"\n") if line.startswith(b",")):
                        for cell in (c.strip() for c in row.split(b",")[2:] if c.strip() not in (b"", b"---")):
                            self.assertGreaterEqual(float(cell), 0.0, row)
                            self.assertEqual(9 if full else 3, len(cell.split(b".")[1]), row)


class Test4Rows(unittest.TestCase):
    def test_the_build_found_every_feature_the_configuration_must_have(self):
        expected = program_rows.expected_features(OPTS.configuration)
        if expected is None:
            self.skipTest(f"no rows are recorded for configuration {OPTS.configuration!r}")
        missing = program_rows.missing_rows("test4", expected, OPTS.features)
        self.assertEqual(expected, OPTS.features, f"rows that drop out: {missing}")


class CommandLine(unittest.TestCase):
    CASES = [
        ([], 1, False),
        (["-c"], 1, False),
        (["-cabc"], 1, False),
        (["-c0"], 1, False),
        (["-c-1"], 1, False),
        (["-c0x10"], 16, False),
        (["-c010"], 8, False),
        (["-c5", "other", "-c7"], 7, False),
        (["-vx", "-V", "-c2"], 2, False),
        (["-c2", "-v"], 2, True),
    ]

    def test_count_and_verbose(self):
        for args, count, verbose in self.CASES:
            with self.subTest(args=args):
                code, out, err = run("test3", *args)
                self.assertEqual(0, code)
                self.assertIn(heading(count), out)
                if verbose:
                    self.assertTrue(err.startswith(TITLE + count_line(count)))
                else:
                    self.assertEqual(TITLE, err)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--suffix", default="")
    parser.add_argument("--cstring", choices=("ON", "OFF"), required=True,
                        help="whether test1 is built with the CString rows (STRBENCH_CSTRING)")
    parser.add_argument("--emulator", default="")
    parser.add_argument("--configuration", default="", help="the configuration's name")
    parser.add_argument("--features", default="", help="test4's features as the build found them, comma-separated")
    OPTS, rest = parser.parse_known_args()
    OPTS.features = {f for f in OPTS.features.split(",") if f}
    OPTS.cstring = OPTS.cstring == "ON"
    unittest.main(argv=[sys.argv[0]] + rest)
