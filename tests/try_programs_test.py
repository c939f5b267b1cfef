"""The try programs built from the fixture technique files (tests/try/) in one scratch build tree of this
configuration: the line check's records and messages, the reports of try and try_sweep as the program
test reads test4's and test5's, and a file that one toolchain does not compile."""
import argparse
import json
import os
import re
import subprocess
import sys
import unittest

import programs_test as programs

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
OPTS = None


def fixture(name):
    return os.path.join(HERE, "try", name)


EXAMPLE = os.path.join(ROOT, "docs", "example-technique.cpp")
GOOD = [fixture("good.cpp"), EXAMPLE]
GOOD_LABELS = ["snprintf copy", "string append", "snprintf again", "digits+memcpy"]
REFUSED = [fixture(name) for name in ("wrong_line.cpp", "sink_twice.cpp", "sink_never.cpp", "duplicate_labels.cpp")]
# The suite's rows of try, each with the feature it needs.
SUITE_ROWS = [("sprintf", None), ("to_chars+memcpy", "to_chars"), ("fmt::format_to", "fmt"),
              ("std::string static", None), ("CharAryStream static", None)]


def registered_at(path, label):
    """The line of the file at which the label is registered."""
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if f'STRBENCH_TECHNIQUE("{label}"' in line:
                return number
    raise AssertionError(f"{path} registers no {label!r}")


def build(sources, *targets, refused=""):
    """Configures the scratch tree with these technique files (and the places of the rows the line
    check refused, which the timed rows leave out) and builds the targets: the build's exit status and
    everything it printed."""
    configure = [OPTS.cmake, "-S", ROOT, "-B", OPTS.tree, "-C", OPTS.cache,
                 "-DSTRBENCH_TRY_SOURCES=" + ";".join(sources), "-DSTRBENCH_TRY_REFUSED=" + refused]
    if OPTS.generator:
        configure += ["-G", OPTS.generator]
    p = subprocess.run(configure, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       text=True, timeout=300)
    if p.returncode != 0:
        raise AssertionError("configuring the scratch tree failed:\n" + p.stdout)
    p = subprocess.run([OPTS.cmake, "--build", OPTS.tree, "--target", *targets], stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=300)
    return p.returncode, p.stdout


def build_or_fail(sources, *targets, refused=""):
    code, output = build(sources, *targets, refused=refused)
    if code != 0:
        raise AssertionError("building the scratch tree failed:\n" + output)


def run(program, *args, env=None):
    cmd = [c for c in OPTS.emulator.split(";") if c]
    cmd += [os.path.join(OPTS.tree, "bin", program + OPTS.suffix)] + list(args)
    environment = {k: v for k, v in os.environ.items() if k not in programs.TOOL_VARIABLES}
    environment.update(env or {})
    p = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120,
                       env=environment)
    # A Windows console program writes every newline as CR LF.
    return p.returncode, p.stdout.replace(b"\r\n", b"\n"), p.stderr.replace(b"\r\n", b"\n")


def check():
    """try_check's exit status, its records and its messages."""
    code, out, err = run("try_check")
    return code, [json.loads(line) for line in out.decode("ascii").splitlines()], err.decode("latin-1")


def text(record_value):
    """A line of a record as the bytes it stands for: one \\u00XX a byte."""
    return record_value.encode("latin-1")


class Checked(unittest.TestCase):
    """Correct rows in two files: all checked, and the programs' reports read as test4's and test5's."""

    @classmethod
    def setUpClass(cls):
        build_or_fail(GOOD, "try", "try_sweep", "try_check")

    def test_every_row_is_checked_in_the_order_of_the_files(self):
        code, records, err = check()
        self.assertEqual(0, code, err)
        self.assertEqual("", err)
        where = [(GOOD[0], label) for label in GOOD_LABELS[:3]] + [(EXAMPLE, GOOD_LABELS[3])]
        rows = [{"row": label, "file": path, "line": registered_at(path, label)} for path, label in where]
        self.assertEqual({"status": "rows", "registered": 4, "limit": 27, "rows": rows}, records[0])
        self.assertEqual([dict(status="checked", calls=14, **row) for row in rows], records[1:-1])
        self.assertEqual({"status": "done", "checked": 4, "refused": 0}, records[-1])

    def labels(self):
        suite = [label for label, needs in SUITE_ROWS if needs is None or needs in OPTS.features]
        return suite + GOOD_LABELS, ["sprintf"] + GOOD_LABELS

    def test_reports_read_as_test4s_and_test5s(self):
        try_labels, sweep_labels = self.labels()
        cases = [
            ({}, 1, False),
            ({"STRBENCH_PASSES": "2", "STRBENCH_RESOLUTION": "full", "STRBENCH_WARMUP": "3"}, 2, True),
        ]
        for env, passes, full in cases:
            for program, labels, cells, note in [("try", try_labels, 2, programs.TEST4_NOTE),
                                                 ("try_sweep", sweep_labels, 5, programs.TEST5_NOTE)]:
                with self.subTest(program=program, env=env):
                    code, out, err = run(program, "-c100", env=env)
                    self.assertEqual(0, code)
                    self.assertEqual(programs.TITLE, err)
                    self.assertRegex(out, programs.report_pattern(100, labels, cells, note, passes, full))
                    self.assertEqual(passes, out.count(programs.heading(100)))

    def test_every_row_builds_the_line_of_each_input_set(self):
        try_labels, sweep_labels = self.labels()
        lengths = programs.TEST5_LENGTHS
        for program, labels, lines in [("try", try_labels, [programs.LINE0, programs.LINE1]),
                                       ("try_sweep", sweep_labels, [programs.test5_line(n) for n in lengths])]:
            with self.subTest(program=program):
                code, out, err = run(program, "-v", "-c1")
                self.assertEqual(0, code)
                built = b"".join(line * len(labels) for line in lines)
                self.assertEqual(built, out[:len(built)])
                self.assertTrue(out[len(built):].startswith(programs.heading(1)))


class Refused(unittest.TestCase):
    """Rows with a wrong line, with too few or too many sink calls, and with a label that is taken, beside
    a file of correct rows: each refused with where and why, the others checked."""

    @classmethod
    def setUpClass(cls):
        build_or_fail(GOOD[:1] + REFUSED, "try_check")
        cls.code, cls.records, cls.err = check()

    def record(self, path, label):
        found = [r for r in self.records[1:-1] if r["file"] == path and r["row"] == label]
        self.assertEqual(1, len(found), (path, label))
        return found[0]

    def test_refused_rows_fail_the_check_and_the_others_pass(self):
        self.assertEqual(1, self.code)
        self.assertEqual(["rows"] + ["checked"] * 3, [r["status"] for r in self.records[:4]])
        self.assertEqual({"status": "done", "checked": 3, "refused": 8}, self.records[-1])
        self.assertEqual(len(self.records[0]["rows"]) + 2, len(self.records))

    def test_a_wrong_line_is_refused_with_both_lines_and_the_first_differing_byte(self):
        long_lines = {n: programs.test5_line(n) for n in programs.TEST5_LENGTHS}
        cases = [
            # label, input, round, offset, sprintf's line, the row's line
            ("section sign", "test1 set 0", 1, 7, programs.LINE0, programs.LINE0.replace(b":", b"\xa7", 1)),
            ("short buffer", "test5 length 512", 1, 255, long_lines[512], long_lines[512][:255]),
            # The arena runs short only on the second round's first call, the 1000-byte message.
            ("arena", "test5 length 1000", 2, 181, long_lines[1000], long_lines[1000][:181]),
        ]
        path = fixture("wrong_line.cpp")
        for label, where, round_, offset, expected, got in cases:
            with self.subTest(label=label):
                r = self.record(path, label)
                self.assertEqual("mismatch", r["status"])
                self.assertEqual((where, round_), (r["input"], r["round"]))
                self.assertEqual((expected, got), (text(r["expected"]), text(r["got"])))
                self.assertEqual((len(expected), len(got)), (r["expected_length"], r["got_length"]))
                self.assertEqual(offset, r["offset"])
                self.assertEqual(expected[offset], r["expected_byte"])
                self.assertEqual(got[offset] if offset < len(got) else None, r["got_byte"])
                self.assertIn(f'{path}:{registered_at(path, label)}: refused "{label}": ', self.err)
        self.assertIn("the line differs from sprintf's at byte 7: sprintf's is 0x3a ':', the row's 0xa7\n"
                      '  sprintf: "a.c(1) : test> dummy message\\n"\n'
                      '  row:     "a.c(1) \\xa7 test> dummy message\\n"\n', self.err)
        cut = long_lines[512][255]
        self.assertIn(f"at byte 255: sprintf's is 0x{cut:02x} '{chr(cut)}', the row's the end of the line\n", self.err)

    def test_a_row_must_call_the_sink_exactly_once_per_line(self):
        cases = [
            ("sink_twice.cpp", "two pieces", "called_more", "test1 set 0", "called dummy_puts 2 times"),
            ("sink_never.cpp", "forgotten", "not_called", "test1 set 0", "never called dummy_puts"),
            ("sink_never.cpp", "throws", "threw", "test1 set 1", "threw: no room for a ten-digit line number"),
        ]
        for name, label, status, where, message in cases:
            with self.subTest(label=label):
                path = fixture(name)
                r = self.record(path, label)
                self.assertEqual((status, where, 1), (r["status"], r["input"], r["round"]))
                self.assertRegex(self.err, re.escape(f'{path}:{registered_at(path, label)}: refused "{label}": ')
                                 + r"[^\n]*" + re.escape(message))
        r = self.record(fixture("sink_twice.cpp"), "two pieces")
        self.assertEqual(2, r["calls"])
        self.assertEqual(["a.c(1) : test> ", "dummy message\n"], r["lines"])
        thrown = self.record(fixture("sink_never.cpp"), "throws")
        self.assertEqual("no room for a ten-digit line number", thrown["what"])

    def test_a_label_that_is_taken_is_refused(self):
        path = fixture("duplicate_labels.cpp")
        other = fixture("wrong_line.cpp")
        self.assertEqual(None, self.record(path, "sprintf")["same_as"])
        self.assertEqual({"file": other, "line": registered_at(other, "short buffer")},
                         self.record(path, "short buffer")["same_as"])
        self.assertEqual(["duplicate_label"] * 2,
                         [self.record(path, label)["status"] for label in ("sprintf", "short buffer")])
        self.assertIn(f'{path}:{registered_at(path, "sprintf")}: refused "sprintf": the suite\'s row', self.err)


def in_process():
    """The scratch tree's record of the in-process instrument; None where this configuration has none."""
    with open(os.path.join(OPTS.tree, "strbench-config.json"), encoding="utf-8") as f:
        return json.load(f).get("in_process")


LIBRARY_TARGETS = ("try_techniques_shared", "try_sweep_techniques_shared", "strbench_host")


def host(program):
    """The host's exit status, its rows ([(sides, label)]), the input sets of its round lines and its
    messages, timing the program's technique library alone for one round of one call a batch."""
    record = in_process()
    p = subprocess.run([record["host"], "--rounds", "1", "--count", "1", "--pairs", "1", record["libraries"][program]],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    lines = p.stdout.decode("ascii", "replace").splitlines()
    rows = [tuple(line.split(" ", 3)[2:]) for line in lines if line.startswith("row ")]
    sets = {int(line.split(" ")[3]) for line in lines if line.startswith("round ")}
    return p.returncode, rows, sets, p.stderr.decode("latin-1")


class InProcess(unittest.TestCase):
    """The try programs' technique libraries in the host: the programs' rows and input sets, each row's
    line checked again; the rows the line check refused left out as the programs leave them out."""

    @classmethod
    def setUpClass(cls):
        build_or_fail(GOOD[:1] + [fixture("wrong_line.cpp")], "try_check")
        if not in_process():
            raise unittest.SkipTest("this configuration has no in-process instrument")

    def test_the_host_times_the_programs_rows_and_refuses_a_wrong_line(self):
        build_or_fail(GOOD[:1] + [fixture("wrong_line.cpp")], *LIBRARY_TARGETS)
        suite = [label for label, needs in SUITE_ROWS if needs is None or needs in OPTS.features]
        good, wrong = GOOD_LABELS[:3], ["section sign", "short buffer", "arena"]
        # test1's inputs show the section sign only; the too short buffer and the arena need test5's.
        cases = [("try", suite, {0, 1}, ["section sign"]),
                 ("try_sweep", ["sprintf"], {0, 1, 2, 3, 4}, wrong)]
        for program, first, sets, refused in cases:
            with self.subTest(program=program):
                code, rows, timed, err = host(program)
                self.assertEqual(0, code, err)
                self.assertEqual([("-" if label in refused else "A", label) for label in first + good + wrong], rows)
                self.assertEqual(sets, timed)
                for label in refused:
                    self.assertIn(f'side A: row "{label}" refused, not timed: input set ', err)
                self.assertEqual(len(refused), err.count(" refused, not timed: "), err)

    def test_the_rows_the_line_check_refused_are_left_out(self):
        # The user's rows in report order: good.cpp's three, then section sign (3), short buffer, arena (5).
        build_or_fail(GOOD[:1] + [fixture("wrong_line.cpp")], *LIBRARY_TARGETS, refused="3,5")
        code, rows, timed, err = host("try_sweep")
        self.assertEqual(0, code, err)
        self.assertEqual([("A", label) for label in ["sprintf"] + GOOD_LABELS[:3]] + [("-", "short buffer")], rows)
        self.assertNotIn("section sign", err)


class ToolchainError(unittest.TestCase):
    """A file behind `#ifdef __clang__ #error`: clang's message names the file and line; GCC builds it."""

    def test_the_compilers_message_names_the_file_and_line(self):
        path = fixture("toolchain_error.cpp")
        code, output = build([fixture("good.cpp"), path], "try_check")
        if OPTS.compiler_id == "Clang":
            self.assertNotEqual(0, code, output)
            with open(path, encoding="utf-8") as f:
                line = next(n for n, source in enumerate(f, 1) if source.startswith("#error"))
            self.assertRegex(output, re.escape(f"{path}:{line}:") + r"\d+: error: [^\n]*"
                             + re.escape("this technique is written for GCC"))
        else:
            self.assertEqual(0, code, output)
            code, records, err = check()
            self.assertEqual(0, code, err)
            self.assertEqual("gcc only", records[-2]["row"])
            self.assertEqual({"status": "done", "checked": 4, "refused": 0}, records[-1])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--generator", default="")
    parser.add_argument("--cache", required=True, help="the initial cache of the scratch tree (cmake -C)")
    parser.add_argument("--tree", required=True, help="the scratch build tree")
    parser.add_argument("--suffix", default="")
    parser.add_argument("--emulator", default="")
    parser.add_argument("--compiler-id", default="")
    parser.add_argument("--features", default="", help="test4's features as the build found them, comma-separated")
    OPTS, rest = parser.parse_known_args()
    OPTS.features = {f for f in OPTS.features.split(",") if f}
    unittest.main(argv=[sys.argv[0]] + rest)
