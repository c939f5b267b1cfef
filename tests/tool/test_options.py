"""The command line's list options: each takes its items space-separated, comma-separated or both, as
--presets does, and results files after one are named as such rather than taken as its items."""
import csv
import io
import unittest

import support
from strbench import PROGRAMS, options
from strbench.build import presets
from strbench.data import filters
from strbench.measure import run
from strbench.errors import UsageError
from fakes import main

A = support.path("results-hostA.json")
PRESETS = presets.load()


def typed(argv):
    """What the command takes of a command line: the report options' lists, and run's presets, each as
    the layer that reads it does (the presets chosen, the programs filtered)."""
    command = options.parse(argv)
    report = command.report
    asked = getattr(getattr(command, "request", None), "presets", None)
    return {"presets": run.choose(PRESETS, asked) if asked else None,
            "programs": filters.make(report.programs, None, PROGRAMS).programs, "techniques": report.techniques,
            "kinds": report.analysis.kinds, "chart": report.chart_metrics,
            "rules": [r.text for r in report.analysis.rules]}


class ListForms(unittest.TestCase):
    # (option, its items space-separated, comma-separated, mixed; the field it fills and its value)
    CASES = [
        ("--presets", ["gcc", "clang"], ["gcc,clang"], ["gcc,", "clang"], "presets", ["gcc", "clang"]),
        ("--programs", ["test1", "test4"], ["test1,test4"], ["test1,", "test4"], "programs", ("test1", "test4")),
        ("--columns", ["time", "ratio"], ["time,ratio"], ["ratio", "time,"], "kinds", ("time", "ratio")),
        ("--chart-metrics", ["time", "instructions"], ["time,instructions"], None, "chart", ("time", "instructions")),
        ("--fail-on", ["instructions:+1%", "slower:5%"], ["instructions:+1%,slower:5%"], None, "rules",
         ["instructions:+1%", "slower:5%"]),
    ]

    def test_space_and_comma_separated_items_are_the_same(self):
        for option, spaced, commas, mixed, field, value in self.CASES:
            with self.subTest(option):
                forms = [typed(["run", option, *items]) for items in (spaced, commas, mixed) if items]
                self.assertEqual(forms[0][field], value)
                self.assertTrue(all(f == forms[0] for f in forms), forms)
        for items in (["test2", "test3"], ["test2,test3"]):
            with self.subTest(items):
                status, out, err = main("report", A, "--programs", *items, "--format", "csv", "--columns", "time")
                self.assertEqual(status, 0, err)
                self.assertEqual({r["program"] for r in csv.DictReader(io.StringIO(out))}, {"test2", "test3"})

    def test_several_technique_patterns_are_alternatives_and_commas_stay(self):
        self.assertEqual(typed(["report", "--techniques", "CharAry", "sprintf"])["techniques"],
                         "(?:CharAry)|(?:sprintf)")
        self.assertEqual(typed(["report", "--techniques", "x{1,3}"])["techniques"], "x{1,3}")
        status, out, err = main("report", A, "--techniques", "CharAry", "^sprintf$", "--format", "csv")
        self.assertEqual(status, 0, err)
        techniques = {r["technique"] for r in csv.DictReader(io.StringIO(out))}
        self.assertTrue(techniques and all(t == "sprintf" or "CharAry" in t for t in techniques), techniques)

    def test_results_files_after_a_list_option(self):
        for option, item in (("--programs", "test1"), ("--techniques", "sprintf"), ("--fail-on", "slower:5%")):
            with self.subTest(option):
                with self.assertRaisesRegex(UsageError, rf"^{option}: .*results-hostA\.json is a results file, not "
                                                        "one of its items: put the files before the option, or \"--\""):
                    options.parse(["report", option, item, A])
                self.assertEqual(options.parse(["report", option, item, "--", A]).files, (A,))
        # try's technique files likewise
        with self.assertRaisesRegex(UsageError, r"^--presets: mine\.cpp is a technique file, not one of its items"):
            options.parse(["try", "--presets", "gcc", "mine.cpp"])
        with self.assertRaisesRegex(UsageError, "no technique file given"):
            options.parse(["try", "--presets", "gcc"])


if __name__ == "__main__":
    unittest.main()
