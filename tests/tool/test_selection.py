"""--columns and --reference: the kinds chosen, the reference column found or refused."""
import unittest

import support  # noqa: F401  (the package on sys.path)
from strbench.analysis import selection
from strbench.errors import UsageError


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


if __name__ == "__main__":
    unittest.main()
