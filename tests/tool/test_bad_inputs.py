"""Bad presets and results files refused with exit 2 and one line, the report on a terminal of any
encoding, and the smaller faults of the outputs: cells on one line, formulas quoted, links written
through, rules over files with nothing in common, work that grows with the file and not faster."""
import contextlib
import copy
import csv
import io
import json
import math
import os
import sys
import tempfile
import unittest
from unittest import mock

import support
from fakes import main
from strbench import cli
from strbench.analysis import analyse, fields, table
from strbench.build import presets
from strbench.data import results
from strbench.report import chart, csv as report_csv, output, plot
from strbench.stats import sensitivity

TWIN = support.path("results-twin.json")
REPOSITORY = os.path.join(support.ROOT, "CMakePresets.json")


def user(configure, include=None):
    data = {"version": 6, "configurePresets": configure}
    return dict(data, include=include) if include is not None else data


class BadPresets(unittest.TestCase):
    """strbench test reads the presets before anything else: each bad file is one line and exit 2."""

    CASES = [
        ("an inherits cycle", {"CMakeUserPresets.json": user([{"name": "a", "inherits": "b"},
                                                             {"name": "b", "inherits": ["gcc", "a"]}])},
         r"preset 'a' inherits from itself \(a -> b -> a\)"),
        ("a preset its own parent", {"CMakeUserPresets.json": user([{"name": "a", "inherits": "a"}])},
         "inherits from itself"),
        ("a file that includes itself", {"CMakeUserPresets.json": user([], ["CMakeUserPresets.json"])},
         r"CMakeUserPresets\.json: includes itself"),
        ("an include cycle", {"CMakeUserPresets.json": user([], ["more.json"]),
                              "more.json": user([], ["CMakeUserPresets.json"])}, "includes itself"),
        ("configurePresets an object", {"CMakeUserPresets.json": {"configurePresets": {"name": "a"}}},
         "bad 'configurePresets'"),
        ("a preset a string", {"CMakeUserPresets.json": user(["gcc"])}, "without a 'name' string"),
        ("a number for a name", {"CMakeUserPresets.json": user([{"name": 5}])}, "without a 'name' string"),
        ("inherits a number", {"CMakeUserPresets.json": user([{"name": "a", "inherits": 5}])}, "bad 'inherits'"),
        ("cacheVariables a list", {"CMakeUserPresets.json": user([{"name": "a", "cacheVariables": ["X"]}])},
         "bad 'cacheVariables'"),
        ("a cache variable a list",
         {"CMakeUserPresets.json": user([{"name": "a", "cacheVariables": {"CMAKE_CXX_FLAGS": ["-O3"]}}])},
         "bad cache variable 'CMAKE_CXX_FLAGS'"),
        ("include a string", {"CMakeUserPresets.json": user([], "more.json")}, "bad 'include'"),
        ("the repository's file a list", {"CMakePresets.json": []}, "not a presets file"),
        ("nested 100 000 deep", {"CMakeUserPresets.json": "[" * 100000 + "]" * 100000}, "nested deeper than"),
    ]

    def test_each_refused_with_one_line(self):
        for what, files, message in self.CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as source, \
                    mock.patch.object(presets.load, "__defaults__", (source,)):
                with open(REPOSITORY, encoding="utf-8") as f, \
                        open(os.path.join(source, "CMakePresets.json"), "w", encoding="utf-8") as g:
                    g.write(f.read())
                for name, data in files.items():
                    with open(os.path.join(source, name), "w", encoding="utf-8") as f:
                        f.write(data if isinstance(data, str) else json.dumps(data))
                status, out, err = main("test", "--presets", "gcc")
                self.assertEqual(status, 2, err)
                self.assertRegex(err, message)
                self.assertEqual(len(err.splitlines()), 1, err)

    def test_a_file_included_twice_is_read_once(self):
        # Not a cycle: two files include the same third one.
        with tempfile.TemporaryDirectory() as source:
            with open(REPOSITORY, encoding="utf-8") as f, \
                    open(os.path.join(source, "CMakePresets.json"), "w", encoding="utf-8") as g:
                g.write(f.read())
            for name, data in (("CMakeUserPresets.json", user([], ["a.json", "b.json"])),
                               ("a.json", user([], ["c.json"])), ("b.json", user([], ["c.json"])),
                               ("c.json", user([{"name": "c", "inherits": "gcc"}]))):
                with open(os.path.join(source, name), "w", encoding="utf-8") as f:
                    json.dump(data, f)
            self.assertEqual(presets.load(source)["c"].cxx_compiler, "g++")


def twin():
    with open(TWIN, encoding="utf-8") as f:
        return json.load(f)


def changed(edit):
    data = twin()
    edit(data)
    return data


def every_value(value):
    def edit(data):
        for m in data["measurements"]:
            m["values_ns"] = [value] * len(m["values_ns"])
    return edit


def configuration_field(key, value, inside="config"):
    def edit(data):
        entry = data["configurations"][0]
        (entry[inside] if inside else entry)[key] = value
    return edit


class BadResults(unittest.TestCase):
    """report: each bad results file is one line and exit 2, in every format."""

    CASES = [
        ("values of 1e308", changed(every_value(1e308)), r"bad value 1e\+308 in 'values_ns'"),
        ("a count of 1e308", changed(lambda d: d["measurements"][0].update(instructions=1e308)),
         "bad 'instructions'"),
        ("a budget of 1e308", changed(lambda d: d.update(budget_seconds=1e308)), "bad 'budget_seconds'"),
        ("nested 100 000 deep", None, "nested deeper than"),
        ("a number for the flags", changed(configuration_field("cxx_flags", 5)), r"bad 'config\.cxx_flags'"),
        ("a number for the standard library", changed(configuration_field("stdlib", 5)), r"'config\.stdlib'"),
        ("a number for the compiler", changed(configuration_field("compiler", 5)), r"'config\.compiler'"),
        ("a number for runs_on", changed(configuration_field("runs_on", 5, None)), "bad 'runs_on'"),
        ("techniques a number", changed(lambda d: d["configurations"][0]["programs"]["test1"].update(techniques=5)),
         "'test1': has bad 'techniques'"),
        ("the load a number", changed(lambda d: d["context"].update(load_average=5)), "'context.load_average'"),
        ("the host a number", changed(lambda d: d["context"].update(host=5)), "'context.host' 5"),
        ("the processors a string", changed(lambda d: d["context"].update(cpu_count="x")), "'context.cpu_count'"),
        ("the twin a list", changed(lambda d: d.update(twin=[])), "bad 'twin'"),
        ("a measurement's configuration a list",
         changed(lambda d: d["measurements"][0].update(configuration=["gcc"])), "unknown configuration"),
        ("a value of 10**400", changed(lambda d: d["measurements"][0]["values_ns"].__setitem__(0, 10**400)),
         "bad value 1000+ in 'values_ns'"),
        ("a count of -10**400", changed(lambda d: d["measurements"][0].update(allocations=-10**400)),
         "bad 'allocations'"),
        ("a budget of 10**400", changed(lambda d: d.update(budget_seconds=10**400)), "bad 'budget_seconds'"),
        ("a round's order holding a list", changed(lambda d: d.update(orders=[["gcc", ["clang"]]])), "bad 'orders'"),
        ("a round's order holding an object", changed(lambda d: d.update(orders=[[{"gcc": 1}]])), "bad 'orders'"),
        ("a measurement of an unknown program",
         changed(lambda d: d["measurements"][0].update(program="test9")), "program 'test9' is not one of"),
        ("a measurement of an unknown technique",
         changed(lambda d: d["measurements"][0].update(technique="no such row")), "'no such row' is not one of"),
        ("input set 7 of a program with 2",
         changed(lambda d: d["measurements"][0].update(input_set=7)), "input set 7 of a program with 2"),
    ]

    def test_each_refused_with_one_line(self):
        with tempfile.TemporaryDirectory() as tmp:
            for what, data, message in self.CASES:
                path = os.path.join(tmp, "bad.json")
                with open(path, "w", encoding="utf-8") as f:
                    if data is None:
                        f.write(json.dumps(twin())[:-1] + ', "deep": ' + "[" * 100000 + "]" * 100000 + "}")
                    else:
                        json.dump(data, f)
                for form in ("markdown", "html", "csv", "json"):
                    with self.subTest(what, format=form):
                        status, out, err = main("report", "--format", form, path)
                        self.assertEqual(status, 2, err)
                        self.assertRegex(err, message)
                        self.assertEqual(len(err.splitlines()), 1, err)
                        self.assertEqual(out, "")

    def test_the_largest_values_taken_still_report(self):
        # At the bound, every sum and square stays finite.
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "large.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(changed(every_value(1e12)), f)
            for form in ("markdown", "html", "csv"):
                with self.subTest(form), mock.patch.object(plot, "available", return_value=False):
                    status, out, err = main("report", "--format", form, path)
                    self.assertEqual(status, 0, err)

    def test_a_file_without_measurements_reports(self):
        # Its twin has no cell: no noise figure, and no fault.
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "empty.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(changed(lambda d: d.update(measurements=[])), f)
            status, out, err = main("report", path)
            self.assertEqual(status, 0, err)
            self.assertNotIn("Traceback", err)


def report_on(encoding, *args):
    """report through cli.main onto a standard output of that encoding: (status, its text, stderr)."""
    raw = io.BytesIO()
    stream = io.TextIOWrapper(raw, encoding=encoding, newline="")
    err = io.StringIO()
    with contextlib.redirect_stdout(stream), contextlib.redirect_stderr(err), \
            mock.patch.object(plot, "available", return_value=False):
        status = cli.main(["report", *args])
        stream.flush()
    return status, raw.getvalue().decode(encoding), err.getvalue()


class TerminalEncoding(unittest.TestCase):
    """The Shift-JIS headings on a stream that cannot carry them: escaped, the setting named."""

    HEADING = twin()["configurations"][0]["programs"]["test1"]["heading"]

    def test_each_format_readable(self):
        escaped = "".join(f"\\u{ord(c):04x}" if ord(c) > 127 else c for c in self.HEADING)
        referenced = "".join(f"&#{ord(c)};" if ord(c) > 127 else c for c in self.HEADING)
        for encoding in ("ascii", "latin-1"):
            for form, expected in (("markdown", escaped), ("html", referenced)):
                with self.subTest(encoding, format=form):
                    status, out, err = report_on(encoding, "--format", form, TWIN)
                    self.assertEqual(status, 0, err)
                    self.assertIn(expected, out)
                    self.assertIn("PYTHONIOENCODING=utf-8", err)
                    self.assertNotIn("Traceback", err)
            with self.subTest(encoding, format="json"):
                status, out, err = report_on(encoding, "--format", "json", TWIN)
                self.assertEqual(status, 0, err)
                self.assertEqual(json.loads(out), json.loads(report_on("utf-8", "--format", "json", TWIN)[1]))

    def test_a_utf8_stream_gets_the_text_as_it_is(self):
        status, out, err = report_on("utf-8", TWIN)
        self.assertEqual(status, 0, err)
        self.assertIn(self.HEADING, out)
        self.assertNotIn("PYTHONIOENCODING", err)


def relabelled(label):
    """The twin file with test2's CharAryStream row renamed."""
    def edit(data):
        for c in data["configurations"]:
            entry = c["programs"]["test2"]
            entry["techniques"] = [label if t == "CharAryStream" else t for t in entry["techniques"]]
        for m in data["measurements"]:
            if m["program"] == "test2" and m["technique"] == "CharAryStream":
                m["technique"] = label
    return table.Run("twin", changed(edit))


def fields_measured(found):
    return list(fields.measured(found.table))


class Outputs(unittest.TestCase):
    def test_a_line_break_in_a_label_stays_in_its_cell(self):
        found = analyse.analyse([relabelled("Char\nAry\rStream")])
        out = output.Output(found).text("markdown")
        section = out[out.index("## Raw times"):]
        section = section[:section.index("\n## ", 1)]
        rows = [line for line in section.splitlines() if "Ary" in line and "test2" in line]
        self.assertEqual(len(rows), 1, section)
        self.assertIn("Char\\nAry\\rStream", rows[0])
        self.assertTrue(all(line.startswith("|") for line in section[section.index("| program"):].splitlines() if line),
                        section)

    def test_csv_line_breaks_stay_in_their_field(self):
        # A bare CR ends a record for a CSV reader: unquoted, the next line would start with a formula.
        for label in ("Char\r=1+1", "Char\n=1+1", "Char\r\n=1+1", '=1+1\r"x"'):
            with self.subTest(repr(label)):
                found = analyse.analyse([relabelled(label)])
                text = report_csv.render(found)
                rows = list(csv.reader(io.StringIO(text, newline="")))
                self.assertEqual(len(rows), 1 + len(fields_measured(found)))
                self.assertTrue(all(len(r) == len(rows[0]) for r in rows), text)
                techniques = {r[rows[0].index("technique")] for r in rows[1:]}
                guarded = "'" + label if label.startswith("=") else label
                self.assertIn(guarded, techniques)
                self.assertFalse([r for r in rows if r[0].startswith("=")])

    def test_csv_cells_a_spreadsheet_would_take_for_formulas(self):
        formula = '=HYPERLINK("http://example.invalid","x")'
        found = analyse.analyse([relabelled(formula)])
        rows = list(csv.DictReader(io.StringIO(report_csv.render(found))))
        self.assertEqual({r["technique"] for r in rows if "HYPERLINK" in r["technique"]}, {"'" + formula})
        for value, text in (("-O2", "'-O2"), ("+x", "'+x"), ("@SUM(A1)", "'@SUM(A1)"), ("-0.5", "-0.5"),
                            ("sprintf", "sprintf"), (-0.5, -0.5), (3, 3)):
            with self.subTest(value):
                self.assertEqual(report_csv._text(value), text)


class SymlinkedResults(unittest.TestCase):
    def test_written_through_the_link(self):
        data = results.Results.load(TWIN).data()
        with tempfile.TemporaryDirectory() as tmp:
            kept = os.path.join(tmp, "kept", "r.json")
            os.makedirs(os.path.dirname(kept))
            link = os.path.join(tmp, "latest.json")
            os.symlink(kept, link)
            results.check_writable(link)
            results.save(data, link)
            self.assertTrue(os.path.islink(link))
            self.assertEqual(results.Results.load(kept).data(), data)
            self.assertEqual(sorted(os.listdir(os.path.dirname(kept))), ["r.json"])


def programs_only(names):
    data = twin()
    data["measurements"] = [m for m in data["measurements"] if m["program"] in names]
    data["count"] = {p: n for p, n in data["count"].items() if p in names}
    for c in data["configurations"]:
        c["programs"] = {p: v for p, v in c["programs"].items() if p in names}
    return data


class RulesAcrossFiles(unittest.TestCase):
    def test_files_of_other_programs(self):
        with tempfile.TemporaryDirectory() as tmp:
            paths = {}
            for name, programs in (("1", {"test1"}), ("12", {"test1", "test2"}), ("23", {"test2", "test3"})):
                paths[name] = os.path.join(tmp, f"p{name}.json")
                with open(paths[name], "w", encoding="utf-8") as f:
                    json.dump(programs_only(programs), f)
            status, out, err = main("report", paths["1"], paths["23"], "--fail-on", "instructions:+1%")
            self.assertEqual(status, 2, err)
            self.assertIn("no cell in common", err)
            # Where they overlap, test2's cells are judged and the others said to be left out.
            status, out, err = main("report", paths["12"], paths["23"], "--fail-on", "instructions:+1%")
            self.assertEqual(status, 0, err)
            measured = len([m for m in programs_only({"test2"})["measurements"]
                            if m["configuration"] != "gcc twin"])
            self.assertRegex(err, rf"every rule holds on {measured} compared cells; \d+ cells of one side only")


def rounds(n):
    """The twin file grown to n rounds, each cell's values repeated (the values do not matter here)."""
    data = twin()
    data["repetitions"] = n
    for m in data["measurements"]:
        found = [v for v in m["values_ns"] if v is not None]
        m["values_ns"] = [found[i % len(found)] * (1 + (i % 7) * 1e-3) for i in range(n)]
    return table.Run("grown", data)


def rows(n):
    """The twin file with n more rows in test2, copies of CharAryStream."""
    data = twin()
    extra = [f"row {i}" for i in range(n)]
    for c in data["configurations"]:
        c["programs"]["test2"]["techniques"] += extra
    for m in list(data["measurements"]):
        if m["program"] == "test2" and m["technique"] == "CharAryStream":
            data["measurements"] += [dict(copy.deepcopy(m), technique=t) for t in extra]
    return table.Run("rows", data)


def lines_run(module, work):
    """The lines of module's source that work() executes (a measure of work that no clock sways)."""
    count = [0]
    path = module.__file__

    def trace(frame, event, arg):
        if frame.f_code.co_filename != path:
            return None
        if event == "line":
            count[0] += 1
        return trace

    sys.settrace(trace)
    try:
        work()
    finally:
        sys.settrace(None)
    return count[0]


class LinearWork(unittest.TestCase):
    """Four times the file, about four times the work: never sixteen."""

    def test_rounds(self):
        calls = []
        real = math.lgamma

        def counted(x):
            calls.append(x)
            return real(x)

        work = []
        for n in (1000, 4000):
            sensitivity._at_least.cache_clear()
            calls.clear()
            with mock.patch.object(sensitivity.math, "lgamma", counted):
                analyse.analyse([rounds(n)])
            work.append(len(calls))
        self.assertLess(work[1], 6 * work[0], work)

    def test_rows_of_the_chart(self):
        work = []
        for n in (150, 600):
            found = analyse.analyse([rows(n)])
            work.append(lines_run(chart, lambda: chart.panels(found)))
        self.assertLess(work[1], 6 * work[0], work)


if __name__ == "__main__":
    unittest.main()
