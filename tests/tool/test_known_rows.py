"""The rows a configuration's program may print (rows.json, its features, a try program's declared
rows), which each report is judged against."""
import unittest

import support
from strbench.data import known_rows, parse

GCC = {"test4_features": ["to_chars", "ospanstream", "fmt", "absl"], "cstring": False}


def labels(name):
    return parse.parse_report(support.data(name)).labels()


class Known(unittest.TestCase):
    def test_reports_judged_against_the_configurations_rows(self):
        test4 = support.TEST4_LIBSTDCXX
        cases = [("gcc's test4", "test4", GCC, None, test4, None),
                 ("a row of a feature it lacks", "test4", {**GCC, "test4_features": ["to_chars"]}, None,
                  ["sprintf", "to_chars+memcpy", "fmt::format"], "prints 1 row\\(s\\) .* do not list: 'fmt::format'"),
                 ("a row missing", "test4", GCC, None, test4[:3] + test4[4:],
                  "lacks the known row\\(s\\) 'fmt::format'"),
                 ("out of order", "test4", GCC, None, [test4[1], test4[0]] + test4[2:], "out of their order"),
                 ("a row of no program", "test2", {}, None, support.SINGLE + ["bogus"], "'bogus'"),
                 ("features not recorded: any known rows in order", "test4", {}, None, ["sprintf", "absl::StrCat"],
                  None),
                 ("CString rows without the option", "test1", GCC, None, support.TEST1_15, "'WTL::CString \\(\\+\\)'"),
                 ("CString rows with it", "test1", {**GCC, "cstring": True}, None, support.TEST1_15, None),
                 ("the try program's declared rows", "try", GCC, ["digits+memcpy"], labels("gcc-try.out"), None),
                 ("a try row it did not declare", "try", GCC, ["other"], labels("gcc-try.out"), "'digits\\+memcpy'"),
                 ("try_sweep", "try_sweep", GCC, ["digits+memcpy"], labels("gcc-try_sweep.out"), None)]
        for why, program, config, declared, printed, message in cases:
            with self.subTest(why):
                wrong = known_rows.known(program, config, declared).check(printed)
                if message is None:
                    self.assertIsNone(wrong)
                else:
                    self.assertRegex(wrong, message)

    def test_rows_not_known(self):
        self.assertIsNone(known_rows.known("try", GCC))  # the try check did not run: no declared rows
        self.assertIsNone(known_rows.known("test9", GCC))


if __name__ == "__main__":
    unittest.main()
