"""The check of the row lists against rows.json, on small trees of fixture files."""
import contextlib
import io
import json
import os
import tempfile
import unittest

import row_lists

ROWS_DEF = """// test4's rows
STRBENCH_ROW(none, "sprintf", test_sprintf)
#ifdef STRBENCH_HAVE_FMT
STRBENCH_ROW(fmt, "fmt::format", test_fmt_format)
STRBENCH_ROW(fmt, "fmt::format_to", test_fmt_format_to)
#endif
STRBENCH_ROW(none, "CharAryStream static", test_chararystream_static)
"""
ROWS = [
    {"label": "sprintf"},
    {"label": "fmt::format", "needs": "fmt"},
    {"label": "fmt::format_to", "needs": "fmt"},
    {"label": "CharAryStream static"},
]
MY_BUILDER_DEF = ROWS_DEF.replace('test_fmt_format_to)\n',
                                  'test_fmt_format_to)\nSTRBENCH_ROW(fmt, "my builder", test_my)\n')
MY_BUILDER_ROWS = ROWS[:3] + [{"label": "my builder", "needs": "fmt"}] + ROWS[3:]


class Check(unittest.TestCase):
    def problems(self, rows_def, rows, extra_programs=()):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "tools", "strbench"))
            programs = {"test4": {"label_width": 21, "input_sets": 2, "rows": rows}}
            programs.update({p: {"label_width": 13, "input_sets": 1, "rows": []} for p in extra_programs})
            with open(os.path.join(root, "tools", "strbench", "rows.json"), "w", encoding="utf-8") as f:
                json.dump({"programs": programs, "configurations": {}}, f)
            for program, text in rows_def.items():
                os.makedirs(os.path.join(root, program))
                with open(os.path.join(root, program, "rows.def"), "w", encoding="utf-8") as f:
                    f.write(text)
            # A program without a row list is not checked.
            os.makedirs(os.path.join(root, "test2"))
            return row_lists.check(root)

    def test_lists_that_agree(self):
        self.assertEqual([], self.problems({"test4": ROWS_DEF}, ROWS, extra_programs=["test2"]))
        self.assertEqual([], self.problems({"test4": MY_BUILDER_DEF}, MY_BUILDER_ROWS))

    def test_a_row_in_the_list_but_not_in_rows_json(self):
        self.assertEqual(
            ["test4 prints `my builder`, which tools/strbench/rows.json does not list (after `fmt::format_to`): "
             "add it to tools/strbench/rows.json at that place, or take it out of test4/rows.def"],
            self.problems({"test4": MY_BUILDER_DEF}, ROWS))

    def test_a_row_in_rows_json_but_not_in_the_list(self):
        self.assertEqual(
            ["tools/strbench/rows.json lists `my builder` for test4 (after `fmt::format_to`), which test4 does "
             "not print: add it to test4/rows.def at that place, or take it out of tools/strbench/rows.json"],
            self.problems({"test4": ROWS_DEF}, MY_BUILDER_ROWS))

    def test_differences_each_named_with_the_file_to_edit(self):
        swapped = ROWS_DEF.replace('STRBENCH_ROW(none, "sprintf", test_sprintf)\n', "").replace(
            "#endif\n", '#endif\nSTRBENCH_ROW(none, "sprintf", test_sprintf)\n')
        cases = [
            ("first row missing", ROWS_DEF.replace('STRBENCH_ROW(none, "sprintf", test_sprintf)\n', ""), ROWS,
             ["tools/strbench/rows.json lists `sprintf` for test4 (first), which test4 does not print"]),
            ("order", swapped, ROWS,
             ["test4 prints `sprintf` after `fmt::format_to`, but tools/strbench/rows.json lists it first"]),
            ("feature", ROWS_DEF.replace("(fmt, \"fmt::format\",", "(absl, \"fmt::format\","), ROWS,
             ["test4/rows.def:4: `fmt::format` has feature absl but stands behind #ifdef STRBENCH_HAVE_FMT",
              "test4/rows.def:4: `fmt::format` has feature absl, tools/strbench/rows.json gives it fmt"]),
            ("feature in rows.json", ROWS_DEF, [ROWS[0], {"label": "fmt::format", "cstring": True}] + ROWS[2:],
             ["`fmt::format` has feature fmt, tools/strbench/rows.json gives it cstring"]),
            ("outside its #ifdef", ROWS_DEF.replace("#ifdef STRBENCH_HAVE_FMT\n", "").replace("#endif\n", ""),
             ROWS, ["test4/rows.def:3: `fmt::format` has feature fmt but stands outside any #ifdef",
                    "test4/rows.def:4: `fmt::format_to` has feature fmt but stands outside any #ifdef"]),
            ("too wide", ROWS_DEF.replace('"sprintf"', '"sprintf with a long name"'),
             [{"label": "sprintf with a long name"}] + ROWS[1:],
             ["test4/rows.def:2: `sprintf with a long name` is 24 characters, wider than test4's label column of 21"]),
            ("unread line", ROWS_DEF + "STRBENCH_ROW(none, sprintf2, test_sprintf2)\n", ROWS,
             ["test4/rows.def:8: not a row"]),
            ("unclosed #ifdef", ROWS_DEF.replace("#endif\n", ""), ROWS,
             ["test4/rows.def: #ifdef STRBENCH_HAVE_FMT has no #endif"]),
        ]
        for name, text, rows, expected in cases:
            with self.subTest(name):
                problems = self.problems({"test4": text}, rows)
                for part in expected:
                    self.assertTrue(any(part in p for p in problems), f"{part!r} not in {problems}")

    def test_a_list_for_a_program_rows_json_does_not_have(self):
        problems = self.problems({"test4": ROWS_DEF, "test5": 'STRBENCH_ROW(none, "sprintf", test_sprintf)\n'}, ROWS)
        self.assertEqual(["test5/rows.def lists test5's rows, but tools/strbench/rows.json has no program test5: "
                          "add it under \"programs\""], problems)

    def test_the_command_names_each_difference_and_fails(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "tools", "strbench"))
            os.makedirs(os.path.join(root, "test4"))
            with open(os.path.join(root, "tools", "strbench", "rows.json"), "w", encoding="utf-8") as f:
                json.dump({"programs": {"test4": {"label_width": 21, "input_sets": 2, "rows": ROWS}}}, f)
            with open(os.path.join(root, "test4", "rows.def"), "w", encoding="utf-8") as f:
                f.write(MY_BUILDER_DEF)
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                self.assertEqual(1, row_lists.main(["--root", root]))
            self.assertIn("test4 prints `my builder`", out.getvalue())
            with open(os.path.join(root, "test4", "rows.def"), "w", encoding="utf-8") as f:
                f.write(ROWS_DEF)
            with contextlib.redirect_stdout(io.StringIO()):
                self.assertEqual(0, row_lists.main(["--root", root]))


if __name__ == "__main__":
    unittest.main()
