"""The command line as a user runs it, in-process through cli.main with its output captured; one test
through the launcher."""
import contextlib
import csv
import io
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest
from unittest import mock

import fakes
import support
from strbench import cli
from strbench.build import presets
from strbench.report import chart, document, plot

A = support.path("results-hostA.json")
B = support.path("results-hostB.json")


def strbench(*args, env=None):
    """The launcher in a process of its own: (exit status, standard output, standard error)."""
    p = subprocess.run([support.LAUNCHER, *args], cwd=support.ROOT, stdin=subprocess.DEVNULL,
                       capture_output=True, text=True, env=env, timeout=300)
    return p.returncode, p.stdout, p.stderr


def main(*args, env=None):
    """cli.main in this process, as the launcher runs it: (exit status, standard output, standard error);
    env: the whole environment, in place of this one's."""
    out, err = io.StringIO(), io.StringIO()
    with contextlib.ExitStack() as stack:
        stack.enter_context(contextlib.redirect_stdout(out))
        stack.enter_context(contextlib.redirect_stderr(err))
        if env is not None:
            stack.enter_context(mock.patch.dict(os.environ, env, clear=True))
        try:
            status = cli.main(list(args))
        except SystemExit as e:  # argparse: --help, or a command line it refuses
            status = e.code
    return status, out.getvalue(), err.getvalue()


class Report(unittest.TestCase):
    def test_formats(self):
        for fmt, check in (("markdown", lambda out: out.startswith("# strbench: what this run says")),
                           ("csv", lambda out: len(list(csv.DictReader(io.StringIO(out)))) > 60),
                           ("json", lambda out: '"format": "strbench-report"' in out),
                           ("html", lambda out: out.startswith("<!DOCTYPE html>") and "What this run says" in out)):
            with self.subTest(fmt):
                status, out, err = main("report", A, B, "--format", fmt)
                self.assertEqual(status, 0, err)
                self.assertTrue(check(out), out[:200])

    def test_errors(self):
        with tempfile.TemporaryDirectory() as tmp:
            a_file = os.path.join(tmp, "file")
            open(a_file, "w").close()
            newer = os.path.join(tmp, "newer.json")
            with open(A, encoding="utf-8") as f, open(newer, "w", encoding="utf-8") as g:
                json.dump(dict(json.load(f), format_version=99), g)
            hand_edited = os.path.join(tmp, "edited.json")
            with open(A, encoding="utf-8") as f, open(hand_edited, "w", encoding="utf-8") as g:
                g.write(f.read().replace('"values_ns": [', '"values_ns": ["1", ', 1))
            # Without the check before the run --no-build would fail on the missing build tree instead.
            quick = ["--presets", "gcc", "--no-build", "--build-root", os.path.join(tmp, "none")]
            for args, message in ((["report", os.path.join(tmp, "absent.json")], "absent.json"),
                                  (["report", A, "--baseline", "printf"], "baseline technique 'printf'"),
                                  (["report", A, "--chart", os.path.join(tmp, "c.gif")], r"\.png or \.svg"),
                                  (["report", A, "--stat", "mean"], "invalid choice"),
                                  (["report", A, B, "--reference", "mingw"],
                                   r"--reference 'mingw': no such column \(columns: hostA gcc, hostA clang, "
                                   r"hostB gcc, hostB mingw\)"),
                                  (["report", A, "--columns", "time,cycle"], r"unknown kind\(s\) cycle"),
                                  (["report", A, "--columns", ","], r"no kind named"),
                                  (["run", "--presets", "icc"], "unknown preset"),
                                  (["run", "--count", "0"], "not within"),
                                  (["run", "--budget", "inf"], "out of range"),
                                  (["run", "--budget", "0"], "out of range"),
                                  (["run", "--budget=-5"], "out of range"),
                                  (["run", *quick, "--results", os.path.join(a_file, "r.json")],
                                   "file is not a directory"),
                                  (["run", *quick, "--chart", os.path.join(a_file, "c.png")],
                                   "file is not a directory"),
                                  (["report", A, "--chart", os.path.join(a_file, "c.png")], "not a directory"),
                                  (["report", A, "--html", os.path.join(tmp, "page.htm.txt")], r"written as \.html"),
                                  (["run", *quick, "--html", os.path.join(a_file, "p.html")], "not a directory"),
                                  (["report", hand_edited], r"bad value '1' in 'values_ns'"),
                                  (["report", A, newer],
                                   r"newer\.json: format version 99 is newer than this strbench reads")):
                with self.subTest(args[-1]):
                    status, out, err = main(*args)
                    self.assertEqual(status, 2, err)
                    self.assertRegex(err, message)
                    self.assertNotIn("Traceback", err)

    @unittest.skipIf(fakes.gcc_missing(), "the gcc preset's tools are not installed")
    def test_output_paths_refused_before_any_program_runs(self):
        with tempfile.TemporaryDirectory() as tmp:
            fake = support.FakeBuild(tmp)
            a_file = os.path.join(tmp, "file")
            open(a_file, "w").close()
            for option, path, message in (("--chart", os.path.join(tmp, "c.gif"), r"\.png or \.svg"),
                                          ("--chart", os.path.join(a_file, "c.svg"), "not a directory"),
                                          ("--html", os.path.join(tmp, "page.txt"), r"written as \.html"),
                                          ("--html", os.path.join(a_file, "p.html"), "not a directory"),
                                          ("--html", tmp, "written as .html")):
                with self.subTest(option=option, path=path):
                    status, out, err = main(*fake.args("--count", "100", "--repetitions", "2", option, path))
                    self.assertEqual(status, 2, err)
                    self.assertRegex(err, message)
                    self.assertEqual(support.started_programs(fake.started), [])
                    self.assertFalse(os.path.exists(fake.results))

    def test_reference_and_columns(self):
        status, out, err = main("report", A, B, "--reference", "hostB mingw", "--columns", "ratio",
                                    "--format", "csv")
        self.assertEqual(status, 0, err)
        rows = list(csv.DictReader(io.StringIO(out)))
        self.assertEqual({r["ratio_to"] for r in rows}, {"hostB mingw"})
        self.assertNotIn("min_ns", rows[0])
        self.assertNotIn("relative", rows[0])

    @unittest.skipUnless(plot.available(), "matplotlib is not installed")
    def test_chart(self):
        with tempfile.TemporaryDirectory() as tmp:
            target = os.path.join(tmp, "chart.png")
            status, out, err = main("report", A, B, "--chart", target)
            self.assertEqual(status, 0, err)
            self.assertIn("chart written", err)
            self.assertGreater(os.path.getsize(target), 10000)

    def test_html_beside_the_markdown(self):
        with tempfile.TemporaryDirectory() as tmp:
            page = os.path.join(tmp, "sub", "report.html")
            status, out, err = main("report", A, B, "--html", page)
            self.assertEqual(status, 0, err)
            self.assertTrue(out.startswith("# strbench: what this run says"))
            self.assertIn(f"HTML report written to {page}", err)
            with open(page, encoding="utf-8") as f:
                text = f.read()
            self.assertIn('id="findings"', text)
            self.assertEqual(text.count("<svg"), 0 if "the page has no chart" in err else 1)  # the launcher's python
            self.assertEqual(os.listdir(os.path.dirname(page)), ["report.html"])

    def test_help_names_the_spread(self):
        for command in ("run", "report"):
            status, out, err = main(command, "--help")
            self.assertEqual(status, 0)
            self.assertIn("(median - min) / min", out)


class Changes(unittest.TestCase):
    """Two saved runs compared, the regressions' exit status and the exports."""

    def test_two_runs_with_drift_flag_only_the_changed_row(self):
        from test_changes import CHANGED, recorded, slowed
        with tempfile.TemporaryDirectory() as tmp:
            before, after = os.path.join(tmp, "before.json"), os.path.join(tmp, "after.json")
            for path, data in ((before, recorded()), (after, dict(slowed(recorded()), label="change"))):
                with open(path, "w", encoding="utf-8") as f:
                    json.dump(data, f)
            status, out, err = main("report", before, after, "--fail-on", "instructions:+1%,slower:5%")
            self.assertEqual(status, 3, err)
            self.assertIn("## Across files: run 2 against run 1", out)
            self.assertRegex(out, r"\| test1 +\| CharAryStream static +\| +0 \| change gcc +\| "
                                  r"1\.50 \(\d\.\d\d-\d\.\d\d\) slower \| +1\.95 \| +\+116 \(\+14\.6%\) \|")
            self.assertRegex(out, r"\| test1 +\| strcpy\+strcat +\| +0 \| change gcc +\| +1\.00 \(.*\) same \| "
                                  r"+1\.30 \| += \|")
            section = out[out.index("## Regressions"):]
            listed = re.findall(r"(?m)^  - (test\d) (.+) set (\d), (.+?):", section)
            self.assertTrue(listed)
            self.assertEqual({(p, t) for p, t, _, _ in listed}, {CHANGED})
            self.assertNotIn("counts differ", out)
            with open(after, "w", encoding="utf-8") as f:
                json.dump(dict(slowed(recorded()), count={"test1": 4000, "test2": 2000, "test3": 2000}), f)
            status, out, err = main("report", before, after)
            self.assertEqual(status, 0, err)
            self.assertIn("The files' counts differ (test1 2000 against 4000)", out.replace("\n", " "))
            # Without a broken rule: exit 0, and the rules are judged all the same.
            status, out, err = main("report", before, before, "--fail-on", "instructions:+0")
            self.assertEqual(status, 0, err)
            self.assertNotIn("## Regressions", out)
            self.assertIn("every rule holds", err)

    def test_the_reference_column_judged_by_the_rules(self):
        status, out, err = main("report", support.path("results-twin.json"), "--fail-on", "instructions:+1%",
                                    "--reference", "clang", "--format", "csv")
        self.assertEqual(status, 3, err)
        self.assertRegex(err, r"regression: - test1 std::string \(\+\) set 0, gcc against clang: "
                              r"instructions 754 -> 778 ")
        self.assertNotIn("twin against", err)
        self.assertNotIn("Regressions", out)

    def test_bad_rules_are_refused_before_anything_runs(self):
        for rule, message in (("instructions+1%", "expected METRIC:\\+LIMIT"), ("speed:+1%", "unknown metric 'speed'"),
                              ("instructions:1%", "malformed limit"), ("slower:fast", "malformed limit")):
            for command in (["report", A], ["run", "--presets", "gcc", "--no-build"]):
                with self.subTest(f"{command[0]} {rule}"):
                    status, out, err = main(*command, "--fail-on", rule)
                    self.assertEqual(status, 2, err)
                    self.assertRegex(err, message)
                    self.assertNotIn("presets:", err)  # nothing ran

    def test_a_bad_ref_is_refused_before_anything_is_built(self):
        with tempfile.TemporaryDirectory() as tmp:
            for ref, message in (("no-such-branch", "git knows no such commit, branch or tag here"),
                                 (tmp, "a directory without a CMakeLists.txt, not a source tree"),
                                 ("HEAD:README.md", "git knows no such commit")):
                with self.subTest(ref):
                    status, out, err = main("run", "--presets", "gcc", f"--against={ref}",
                                                "--build-root", os.path.join(tmp, "b"))
                    self.assertEqual(status, 2, err)
                    self.assertIn(message, err)
                    self.assertNotIn("presets:", err)
                    self.assertFalse(os.path.exists(os.path.join(tmp, "b")))

    def test_gbench_and_bencher(self):
        from test_report_gbench import read_gbench
        status, out, err = main("report", A, B, "--format", "gbench")
        self.assertEqual(status, 0, err)
        rows = read_gbench(out)
        self.assertIn("test1/sprintf/0/hostA gcc", [r["name"] for r in rows])
        self.assertIn("test1/sprintf/0/hostA gcc_min", [r["name"] for r in rows])
        self.assertEqual(len({(r["name"], r.get("repetition_index")) for r in rows}), len(rows))
        status, out, err = main("report", A, B, "--format", "gbench", "--values")
        self.assertEqual(status, 0, err)
        repetitions = read_gbench(out)
        self.assertEqual(repetitions, [r for r in rows if r["run_type"] == "iteration"])

    def test_gbench_context_is_the_measuring_machines(self):
        """The clock and the caches come from the results file, whatever machine prints the report; a
        file recorded before them gets the schema's "unknown" (0 and no caches), not this machine's."""
        from test_report_gbench import read_gbench
        caches = [{"type": "Data", "level": 1, "size": 12345, "num_sharing": 7},
                  {"type": "Unified", "level": 3, "size": 3 * 1024 ** 2 + 5, "num_sharing": 11}]
        with open(A, encoding="utf-8") as f:
            elsewhere = json.load(f)
        elsewhere["context"].update(host="elsewhere", cpu_mhz=1234, caches=caches)
        with tempfile.TemporaryDirectory() as tmp:
            recorded = os.path.join(tmp, "elsewhere.json")
            with open(recorded, "w", encoding="utf-8") as f:
                json.dump(elsewhere, f)
            for files, expected in (([recorded], ("elsewhere", 1234, caches)), ([A, recorded], ("hostA", 0, []))):
                with self.subTest(files=files):
                    status, out, err = main("report", *files, "--format", "gbench")
                    self.assertEqual(status, 0, err)
                    read_gbench(out)
                    ctx = json.loads(out)["context"]
                    self.assertEqual((ctx["host_name"], ctx["mhz_per_cpu"], ctx["caches"]), expected)

    def test_bencher_bounds_are_the_paired_interval(self):
        """Each cell's ratio against the baseline technique, bounded by its paired 95 % interval; latency
        and the counts unbounded; no ratio for the baseline itself, no bounds without an interval."""
        for name, stat, bounded in (("results-twin.json", "median", True), ("results-twin.json", "min", True),
                                    ("results-hostA.json", "min", False)):  # 3 rounds: too few for an interval
            with self.subTest(name, stat=stat):
                status, out, err = main("report", support.path(name), "--format", "bencher", "--stat", stat)
                self.assertEqual(status, 0, err)
                metrics = json.loads(out, parse_constant=lambda c: self.fail(c))
                t = support.analysed(name, stat=stat).table
                checked = 0
                for row, column, cell in t.cells():
                    if cell.values is None:
                        continue
                    if column.twin_of:  # no benchmark of its own
                        self.assertNotIn(f"{row.program}/{row.technique}/{row.input_set}/{column.label}", metrics)
                        continue
                    found = metrics[f"{row.program}/{row.technique}/{row.input_set}/{column.label}"]
                    self.assertEqual(found["latency"], {"value": cell.headline})
                    self.assertTrue(all(set(m) == {"value"} for key, m in found.items() if key != "ratio-to-sprintf"))
                    if row.technique == "sprintf":
                        self.assertNotIn("ratio-to-sprintf", found)
                        continue
                    c = cell.relative_comparison
                    expected = {"value": c.median}
                    if bounded:
                        expected.update(lower_value=c.low, upper_value=c.high)
                    self.assertEqual(found["ratio-to-sprintf"], expected)
                    checked += 1
                self.assertTrue(checked)


class ExitStatus(unittest.TestCase):
    """One exit status of what happened, by one rule: the gravest wins."""

    def test_the_gravest_status_wins(self):
        for statuses, expected in (((0, 0), 0), ((1, 0), 1), ((3, 1), 3), ((1, 3), 3), ((2, 3), 2), ((4, 2, 3), 4),
                                   ((3, 130), 130), ((143, 4), 143), ((0,), 0)):
            with self.subTest(statuses):
                self.assertEqual(cli.gravest(*statuses), expected)

    def test_a_chart_that_fails_hides_no_broken_rule_and_the_page_is_written(self):
        """The rule broken across the two files gives 3 whatever the chart does; the page is written all
        the same. The sweep chart beside the chart cannot be written (a directory has its name); without
        matplotlib the chart fails as a whole."""
        from test_changes import slowed
        with tempfile.TemporaryDirectory() as tmp:
            before, after = os.path.join(tmp, "before.json"), os.path.join(tmp, "after.json")
            data = support.load("results-test5.json")
            for path, found in ((before, data), (after, slowed(data, changed=("test5", "CharAryStream static")))):
                with open(path, "w", encoding="utf-8") as f:
                    json.dump(found, f)
            picture, page = os.path.join(tmp, "c.svg"), os.path.join(tmp, "page.html")
            os.mkdir(os.path.join(tmp, "c-test5.svg"))
            few = ("--techniques", "^(sprintf|CharAryStream static)$")  # a small chart
            status, out, err = main("report", before, after, *few, "--fail-on", "instructions:+1%", "--chart", picture,
                                    "--html", page)
            self.assertEqual(status, cli.FAILED_RULE_STATUS, err)
            self.assertIn("## Regressions", out)
            self.assertRegex(err, r"c-test5\.svg: is a directory|needs matplotlib")
            self.assertIn(f"HTML report written to {page}", err)
            with open(page, encoding="utf-8") as f:
                self.assertIn('id="findings"', f.read())
            # Without a rule the same failure is the failed output's 1.
            status, out, err = main("report", before, after, *few, "--chart", picture)
            self.assertEqual(status, cli.FAILED_STATUS, err)

    def test_the_page_and_the_html_format_share_one_document_and_one_chart(self):
        with tempfile.TemporaryDirectory() as tmp:
            page = os.path.join(tmp, "page.html")
            with mock.patch.object(document, "build", wraps=document.build) as built, \
                    mock.patch.object(chart, "svg_text", wraps=chart.svg_text) as drawn:
                status, out, err = main("report", A, "--format", "html", "--html", page)
            self.assertEqual(status, 0, err)
            self.assertEqual((built.call_count, drawn.call_count), (1, 1 if plot.available() else 0))
            with open(page, encoding="utf-8") as f:
                self.assertEqual(f.read(), out)


class Launcher(unittest.TestCase):
    def test_the_launcher_runs_the_package(self):
        status, out, err = strbench("report", A, "--format", "json")
        self.assertEqual(status, 0, err)
        self.assertEqual(json.loads(out)["runs"][0]["file"], A)
        status, out, err = strbench("report", A, "--stat", "mean")
        self.assertEqual(status, 2)
        self.assertIn("invalid choice", err)


class LibraryHints(unittest.TestCase):
    CASES = [
        (["to_chars", "fmt", "absl"], "libstdc++", "Linux", []),
        (["to_chars"], "libstdc++", "Linux", ["fmt rows (apt-get install libfmt-dev)",
                                              "absl rows (apt-get install libabsl-dev)"]),
        (["fmt"], "libc++", "Linux", []),  # abseil is built for libstdc++
        ([], "libstdc++", "Windows", ["fmt rows (apt-get install libfmt-dev)"]),
        (None, "libstdc++", "Linux", []),  # a build tree from before test4
    ]

    def test_only_rows_the_configuration_could_have(self):
        for features, stdlib, system, hints in self.CASES:
            with self.subTest(features=features, stdlib=stdlib, system=system):
                self.assertEqual(presets.library_hints(features, stdlib, system, is_installed=lambda package: False),
                                 [f"test4 without the {hint}" for hint in hints])

    def test_a_row_left_out_although_its_package_is_installed_is_named(self):
        """The install hint would send the user to install what is there: the probe is named instead."""
        hints = presets.library_hints(["to_chars", "absl"], "libstdc++", "Linux", {"fmt": "does not compile or link"},
                                      is_installed=lambda package: package == "libfmt-dev")
        self.assertEqual(hints, ["test4 without the fmt rows although libfmt-dev is installed: its probe failed "
                                 "(does not compile or link); its configure log tells why"])


class MissingTools(unittest.TestCase):
    """With only cmake and ninja on PATH every compiler is missing."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        for tool in ("cmake", "ninja"):
            if shutil.which(tool):
                os.symlink(shutil.which(tool), os.path.join(self.tmp.name, tool))
        self.env = dict(os.environ, PATH=self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    EXPECTED = [("gcc", r"g\+\+ not found \(apt-get install g\+\+\)"),
                ("clang", r"clang\+\+-19 not found \(apt-get install clang-19\)"),
                ("mingw", r"i686-w64-mingw32-g\+\+(-posix)? not found "
                          r"\(apt-get install g\+\+-mingw-w64-i686(-posix)?\); "
                          r"wine not found \(apt-get install wine wine32:i386\)")]

    def test_test_counts_them_as_failed(self):
        status, out, err = main("test", env=self.env)
        self.assertEqual(status, 1, out + err)
        for preset, message in self.EXPECTED + [("asan", self.EXPECTED[0][1]), ("fuzz", self.EXPECTED[1][1])]:
            self.assertRegex(out, re.compile(rf"^strbench: {preset}: {message}$", re.M))
            self.assertRegex(out, re.compile(rf"^  {preset}: FAILED \(", re.M))
        self.assertEqual(out.splitlines()[-1], f"configurations: 0 passed, {len(presets.load())} failed")

    def test_run_skips_them(self):
        with tempfile.TemporaryDirectory() as tmp:
            status, out, err = main("run", "--build-root", tmp, "--results", os.path.join(tmp, "r.json"),
                                        env=self.env)
            self.assertEqual(status, 1)
            for preset, message in self.EXPECTED:
                self.assertRegex(err, re.compile(rf"^strbench: skipping {preset}: {message}$", re.M))
            checks = [name for name, p in presets.load().items() if p.check_build]
            self.assertEqual(checks, ["asan", "fuzz"])
            note = f"({', '.join(checks)}: a check build"
            self.assertIn(note, err)
            for name in checks:
                self.assertNotIn(name, err.replace(note, ""))
            self.assertIn("no configuration to measure", err)
            self.assertEqual(out, "")
            self.assertEqual(os.listdir(tmp), [])


if __name__ == "__main__":
    unittest.main()
