"""--columns and --reference: the kinds chosen, the reference column found or refused."""
import unittest

import support
from strbench.analysis import selection, table
from strbench.data import results
from strbench.errors import UsageError
from strbench.report import markdown as report_markdown


class Kinds(unittest.TestCase):
    def test_parsed_in_report_order(self):
        for text, kinds in (("ratio,time", ("time", "ratio")),
                            ("cycles, cycles ,instructions", ("instructions", "cycles")),
                            (["time", "allocations,relative"], ("time", "relative", "allocations")),
                            ("estimated_cycles,time", ("time", "cycles")),  # the chart's old spelling
                            (",".join(selection.KINDS), selection.KINDS)):
            with self.subTest(text):
                self.assertEqual(selection.parse_kinds(text), kinds)

    def test_refused(self):
        for text, message in (("time,speed,cycle", r"unknown kind\(s\) speed, cycle \(kinds: time, relative, ratio, "
                                                   r"instructions, cycles, allocations\)$"),
                              ("Time", r"unknown kind\(s\) Time"),
                              (" , ", r"no kind named"),
                              ([], r"no kind named")):
            with self.subTest(text):
                self.assertRaisesRegex(UsageError, "^--columns: " + message, selection.parse_kinds, text)


class Reference(unittest.TestCase):
    def test_found_by_its_label(self):
        labels = selection.run_labels(["gcc", "clang"], "gcc twin")
        self.assertEqual(labels, ["gcc", "clang", "gcc twin"])
        for reference, index in ((None, 0), ("gcc", 0), ("clang", 1), ("gcc twin", 2)):
            with self.subTest(reference):
                self.assertEqual(selection.reference_index(reference, labels), index)
        for reference in ("twin", "Clang", "gcc "):
            with self.subTest(reference):
                self.assertRaisesRegex(UsageError, r"no such column \(columns: gcc, clang, gcc twin\)$",
                                       selection.reference_index, reference, labels)
        self.assertEqual(selection.run_labels(["gcc"], None), ["gcc"])


class MeasuredReference(unittest.TestCase):
    """A first configuration without a single value (every run of it failed) gives way to the first
    measured one, and the report says so; one asked for by --reference stays."""

    def analysed(self, **choices):
        data = support.load("results-hostA.json")
        for m in data["measurements"]:
            if m["configuration"] == "gcc":
                m["values_ns"] = [None] * len(m["values_ns"])
        return support.analysed(table.Run("failed-first.json", results.Results(data)), **choices)

    def test_the_first_measured_takes_its_place(self):
        analysis = self.analysed()
        self.assertEqual(analysis.table.reference_label, "clang")
        text = support.unfolded(report_markdown.render(analysis))
        self.assertIn("**reference**: gcc has no measurements, so the configurations are compared with clang, "
                      "the first measured", text)
        self.assertNotIn("not measured in the same rounds", text)
        self.assertIn("  - `gcc`: no measurements, so nothing is compared", text)

    def test_one_asked_for_stays(self):
        analysis = self.analysed(reference="gcc")
        self.assertEqual(analysis.table.reference_label, "gcc")
        self.assertNotIn("**reference**:", support.unfolded(report_markdown.render(analysis)))


if __name__ == "__main__":
    unittest.main()
