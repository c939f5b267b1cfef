"""strbench try for real (slow): the try trees built in a temporary build root with the example file,
a file whose line is wrong, and one that does not compile with clang."""
import os
import re
import subprocess
import tempfile
import unittest

import fakes
import support
from strbench.data import results

EXAMPLE = os.path.join(support.ROOT, "docs", "example-technique.cpp")
FIXTURES = os.path.join(support.ROOT, "tests", "try")


def strbench(*args):
    p = subprocess.run([support.LAUNCHER, *args], cwd=support.ROOT, stdin=subprocess.DEVNULL,
                       capture_output=True, text=True, timeout=600)
    return p.returncode, p.stdout, p.stderr


@unittest.skipIf(fakes.gcc_missing(), "the gcc preset's tools are not installed")
class TryEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.root = cls.tmp.name

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def try_(self, name, *files, presets=("gcc",)):
        path = os.path.join(self.root, name + ".json")
        return (*strbench("try", *files, "--presets", *presets, "--build-root", self.root, "--results", path,
                          "--budget", "5", "--repetitions", "6", "--counts", "off"), path)

    def test_example_measured_and_reported(self):
        status, out, err, path = self.try_("example", EXAMPLE)
        self.assertEqual(status, 0, err)
        self.assertTrue(support.unfolded(out).startswith(
            "# strbench: what this run says, then the figures behind it\n\n## Your techniques\n\n"
            "- `digits+memcpy`: line checked against sprintf's, byte for byte, on test1's and test5's inputs "
            "before anything was timed\n- gcc, input set 0:\n  - `digits+memcpy` against `sprintf`: "), out[:400])
        self.assertIn("gcc: `digits+memcpy`: line checked against sprintf's, byte for byte", err)
        self.assertTrue(os.path.isfile(os.path.join(self.root, "try", "gcc", "bin", "try_check")))
        data = results.Results.load(path)
        rows = {(m.program, m.technique) for m in data.measurements}
        self.assertLessEqual({("try", "sprintf"), ("try", "to_chars+memcpy"), ("try", "digits+memcpy"),
                              ("try_sweep", "sprintf"), ("try_sweep", "digits+memcpy")}, rows)
        # A native configuration's cells, and its twin's, timed by the host.
        self.assertEqual({(m.configuration, m.instrument) for m in data.measurements},
                         {("gcc", "in-process"), ("gcc twin", "in-process")})
        self.assertIn("in-process: try of gcc, gcc twin; try_sweep of gcc, gcc twin", err)
        status, again, err = strbench("report", path)
        self.assertEqual(status, 0, err)
        self.assertIn("## Your techniques", again)
        self.assertIn("## try_sweep: fixed and per-byte cost", again)

    def test_refused_rows(self):
        for fixture, lines in (
                ("wrong_line", ["wrong_line.cpp:13: refused \"section sign\": on test1's input set 0, the line differs "
                                "from sprintf's at byte 7: sprintf's is 0x3a ':', the row's 0xa7",
                                '  row:     "a.c(1) \\xa7 test> dummy message\\n"']),
                ("sink_twice", ["sink_twice.cpp:12: refused \"two pieces\": on test1's input set 0, the row called "
                                "dummy_puts 2 times for one line; it must call it once",
                                '  second: "dummy message\\n"'])):
            with self.subTest(fixture):
                status, out, err, path = self.try_(fixture, os.path.join(FIXTURES, fixture + ".cpp"))
                self.assertEqual(status, 1, err)
                self.assertEqual(out, "")
                for line in lines:
                    self.assertIn(line, err)
                self.assertIn("no configuration to measure", err)
                self.assertFalse(os.path.exists(path))

    def test_a_refused_row_is_named_and_the_rest_measured(self):
        status, out, err, path = self.try_("some_wrong", os.path.join(FIXTURES, "wrong_line.cpp"),
                                           os.path.join(FIXTURES, "good.cpp"))
        self.assertEqual(status, 0, err)
        self.assertIn("refused \"section sign\"", err)
        self.assertIn("gcc: the line check refused `section sign` (mismatch), `short buffer` (mismatch), `arena` "
                      "(mismatch), left out; the other rows are measured", err)
        measured = [m for m in results.Results.load(path).measurements if m.program == "try_sweep"]
        self.assertEqual({m.technique for m in measured},
                         {"sprintf", "snprintf copy", "string append", "snprintf again"})
        self.assertEqual({m.instrument for m in measured}, {"in-process"})
        self.assertIn("`snprintf copy` against `sprintf`: ", out)
        self.assertIn("the line check refused `section sign`", support.unfolded(out))
        self.assertNotIn("`arena` against", out)

    def test_against_head_pairs_the_files_rows_with_their_build_of_head(self):
        status, out, err, path = self.try_("against", EXAMPLE, "--against", "HEAD")
        self.assertEqual(status, 0, err)
        against = out.split("\n## Against HEAD\n", 1)[1].split("\n## ", 1)[0]
        for row in ("sprintf", "digits+memcpy", "to_chars+memcpy"):
            self.assertRegex(against, rf"\| try +\| {re.escape(row)} +\| +0 \| gcc +\| +\d\.\d\d \(", row)
        data = results.Results.load(path)
        self.assertEqual({c.name for c in data.configurations}, {"gcc", "gcc@HEAD", "gcc twin"})
        self.assertEqual({m.instrument for m in data.measurements}, {"in-process"})

    def test_the_windows_builds_measured_as_the_others(self):
        runnable = [name for name in ("mingw", "mingw64") if not fakes.preset_missing(name)]
        if not runnable:
            self.skipTest("neither Windows preset can run here: " + "; ".join(fakes.preset_missing("mingw64")))
        for name in runnable:
            with self.subTest(name):
                status, out, err, path = self.try_(name, EXAMPLE, presets=(name,))
                self.assertEqual(status, 0, err)
                self.assertIn(f"- {name}, input set 0:\n  - `digits+memcpy` against `sprintf`: ", out)
                data = results.Results.load(path)
                for program in ("try", "try_sweep"):
                    measured = [m for m in data.measurements if m.program == program and m.configuration == name]
                    self.assertTrue(measured and all(any(v is not None for v in m.values_ns) for m in measured),
                                    program)
                    self.assertEqual({m.instrument for m in measured}, {"programs"}, program)

    @unittest.skipIf(fakes.clang_missing(), "the clang preset's tools are not installed")
    def test_not_building_in_one_configuration(self):
        status, out, err, path = self.try_("toolchain", os.path.join(FIXTURES, "toolchain_error.cpp"),
                                           presets=("gcc", "clang"))
        self.assertEqual(status, 1, err)
        self.assertIn("clang: the try programs do not build", err)
        self.assertRegex(err, r"toolchain_error\.cpp:\d+:\d+: error: .*this technique is written for GCC")
        self.assertIn("built gcc (native)", err)
        self.assertIn("`gcc only` against `sprintf`: ", out)
        self.assertEqual({c.name for c in results.Results.load(path).configurations}, {"gcc", "gcc twin"})


if __name__ == "__main__":
    unittest.main()
