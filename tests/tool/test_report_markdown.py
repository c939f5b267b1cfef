"""The markdown report, checked against patterns: its context, the findings first, the tables in the
order of trust, cells, legend and hints."""
import re
import unittest

import support
from strbench.data import metrics
from strbench.stats import fit
from strbench.report import markdown as report_markdown
from strbench.analysis import table

NUMBER = r"\d+(?:\.\d+)?"
CELL = rf"(?:{NUMBER}(?: \((?:median|min) {NUMBER}\))?(?: \(\d+/\d+\))?(?: [!~v]+)?|---|)"
RAW = "Raw times: ns per line, the minimum of the repetitions"
FINDINGS = "What this run says"
RECOMMEND = "What to use"
NOISE = "Measured noise: the twin against its original"
ACROSS = "Across files: run 2 against run 1"
CHANGE = "Run 2 against run 1"  # the change's own section, before the findings
VERDICT = r"(?:faster|slower|same|too few rounds|no twin|too noisy)"
COMPARISON = rf"(?:\d+\.\d\d(?: \(\d+\.\d\d-\d+\.\d\d\))? {VERDICT}|\d+\.\d\d|)"


def sections(text):
    """The markdown tables under each "## " heading, as {heading: {(program, technique, set): {header:
    cell text}}}; the tables that a wide section is split into are joined."""
    found = {}
    heading = None
    lines = text.splitlines()
    split = lambda line: [c.strip() for c in line.strip("|").split("|")]  # noqa: E731
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("## "):
            heading = line[3:]
            found[heading] = {}
        elif line.startswith("| program ") and heading:
            header = split(line)
            i += 2
            while i < len(lines) and lines[i].startswith("|"):
                cells = split(lines[i])
                found[heading].setdefault(tuple(cells[:3]), {}).update(zip(header, cells))
                i += 1
            continue
        i += 1
    return found


def time_table(text):
    return next(cells for heading, cells in sections(text).items() if heading.startswith("Raw times"))


def headings(text):
    return [line[3:] for line in text.splitlines() if line.startswith("## ")]


class Markdown(unittest.TestCase):
    def setUp(self):
        self.table = support.two_hosts().table
        self.text = report_markdown.render(support.two_hosts())
        self.lines = self.text.splitlines()

    def test_context_of_every_run(self):
        self.assertEqual(self.lines[0], "# strbench: what this run says, then the figures behind it")
        for pattern in [r"^Run 1: `results-hostA\.json`$", r"^Run 2: `results-hostB\.json`$",
                        r"^- date \d{4}-\d\d-\d\dT[\d:]+\+\d\d:\d\d, host hostB, Linux",
                        r"^- CPU .+, 15 cores \(15 usable, no --cpu\)$",
                        r"^- count test1 2000, test2 2000, test3 2000; 3 repetitions$",
                        r"^- \*\*warning\*\*: virtual machine \(kvm\)",
                        r"^\| hostB mingw +\| GNU 12\.0\.0 \(i686-w64-mingw32-g\+\+-posix\) +"
                        r"\| libstdc\+\+ +\| Release +\| -O2 +\| -static +\| wine +\|$",
                        r"^- run 1 test1: `\*\*\* ダミーメッセージの2000回の平均の文字列処理時間\(μ秒\)`$",
                        r"^- run 2 test3: `\*\*\* ダミーメッセージの2000回の平均の文字列処理時間\(μ秒\)`$"]:
            self.assertRegex(self.text, re.compile(pattern, re.M))

    def test_the_order_of_trust(self):
        twin = report_markdown.render(support.analysed("results-twin.json"))
        for text, expected in (
                (self.text, [CHANGE, RECOMMEND, FINDINGS, ACROSS, "Time against sprintf", "Time against hostA gcc", RAW,
                             "Configurations"]),
                (twin, [RECOMMEND, FINDINGS, "Time against sprintf", "Time against gcc", NOISE, "Instructions per line",
                        "Estimated cycles per line", "Heap allocations per line", RAW, "Configurations"])):
            self.assertEqual(headings(text), expected)
        # The context and the noise line come before the findings, the findings within the first screen.
        lines = twin.splitlines()
        first = lines.index(f"## {FINDINGS}")
        self.assertLess(next(i for i, line in enumerate(lines) if "**measured noise**" in line), first)
        # What to use first, one line per configuration within the first 25 lines; the findings after it.
        self.assertLess(max(i for i, line in enumerate(lines) if line.startswith("- `clang`: use ")), 25)
        self.assertLess(lines.index("- **test1**, against `sprintf` in the same program run, by the median ratio "
                                    "(2 configurations):"), 45)
        # The twin stands apart, as the noise: not among the configurations compared.
        self.assertEqual(list(next(iter(sections(twin)["Time against gcc"].values())))[3:], ["clang /gcc"])
        self.assertEqual(list(next(iter(sections(twin)[NOISE].values())))[3:], ["gcc twin /gcc"])
        self.assertEqual({c["gcc twin /gcc"] for c in sections(twin)[NOISE].values()} - {""},
                         {c["gcc twin /gcc"] for c in sections(twin)[NOISE].values() if c["gcc twin /gcc"].endswith(
                             " same")})

    def test_tables_fit_in_160_columns(self):
        twin = support.run_of("results-twin.json")
        many = support.analysed("results-hostA.json", twin, "results-hostB.json", twin)
        text = report_markdown.render(many)
        widest = max(len(line) for line in text.splitlines() if line.startswith("| program")
                     or line.startswith("| test"))
        self.assertLessEqual(widest, report_markdown.WIDTH)
        # Split, but every column is still there.
        self.assertEqual(len(next(iter(time_table(text).values()))), 3 + len(many.table.columns))

    def test_every_line_fits_and_the_first_screen_in_100_columns(self):
        twin = support.run_of("results-twin.json")
        for name, analysis in (("two hosts", support.two_hosts()), ("twin", support.analysed(twin)),
                               ("default test4", support.analysed(support.DEFAULT_TEST4)),
                               ("test5", support.analysed("results-test5.json")),
                               ("against", support.analysed(support.against_run())),
                               ("many", support.analysed("results-hostA.json", twin, "results-hostB.json", twin))):
            with self.subTest(name):
                lines = report_markdown.render(analysis).splitlines()
                self.assertLessEqual(max(len(line) for line in lines), report_markdown.WIDTH)
                # The first screen: the title, the runs, the noise, the change and the findings.
                opening = rf"{FINDINGS}$|{RECOMMEND}$|Your change against main$|Run \d against run 1$"
                first = next(i for i, line in enumerate(lines)
                             if line.startswith("## ") and not re.match(opening, line[3:]))
                self.assertGreater(first, lines.index(f"## {FINDINGS}"))
                self.assertLessEqual(max(len(line) for line in lines[:first]), 100,
                                     max(lines[:first], key=len))
                # A name in a code span is never broken across lines.
                self.assertFalse([line for line in lines[:first] if line.count("`") % 2], name)

    def test_a_wide_table_is_split_or_listed(self):
        analysis = support.analysed("results-test5.json")
        text = report_markdown.render(analysis)
        # The heading as the program prints it.
        self.assertIn("- test5: `*** ダミーメッセージの4500回の平均の文字列処理時間(μ秒)`, input sets", text)
        fits = text.split("## test5: fixed and per-byte cost\n", 1)[1].split("\n## ", 1)[0]
        parts = [block.splitlines() for block in fits.split("\n\n") if block.startswith("|")]
        self.assertGreater(len(parts), 1)
        split = lambda line: [c.strip() for c in line.strip("|").split("|")]  # noqa: E731
        headers = [split(part[0]) for part in parts]
        # Each part names its rows by configuration and technique; every column is in one part, every row
        # in each.
        self.assertEqual({tuple(h[:2]) for h in headers}, {("configuration", "technique")})
        self.assertEqual([c for h in headers for c in h[2:]], fit.SUMMARY_HEADING[2:])
        fitted = [(f.configuration, f.technique) for s in analysis.sweeps for f in s.fits]
        for part in parts:
            self.assertEqual([tuple(split(line)[:2]) for line in part[2:]], fitted)
        # The crossings, whose sentences cannot fit beside their keys, one item a row with every field.
        crossings = support.unfolded(text.split("## test5: where sprintf is overtaken\n", 1)[1].split("\n## ")[0])
        items = [line for line in crossings.splitlines() if line.startswith("- ")]
        self.assertEqual(len(items), len(analysis.sweeps[0].crossings))
        for item, c in zip(items, analysis.sweeps[0].crossings):
            self.assertRegex(item, rf"^- configuration: {re.escape(c.configuration)}; metric: {c.metric}; crossing: "
                                   rf".*{re.escape(c.overtaker)}.*; measured points: (dis)?agree$")

    def test_table_rows(self):
        rows = sections(self.text)
        labels = [c.label for c in self.table.columns]
        self.assertEqual(list(next(iter(rows[RAW].values()))), ["program", "technique", "set"] + labels)
        self.assertEqual(list(next(iter(rows["Time against sprintf"].values())))[3:],
                         [f"{label} /sprintf" for label in labels])
        self.assertEqual(list(next(iter(rows["Time against hostA gcc"].values())))[3:],
                         [f"{label} /hostA gcc" for label in labels[1:]])
        self.assertEqual(len(rows[RAW]), len(self.table.rows))
        for heading, pattern in ((RAW, CELL), ("Time against sprintf", COMPARISON),
                                 ("Time against hostA gcc", COMPARISON)):
            for key, cells in rows[heading].items():
                self.assertRegex(key[0], r"^test[123]$")
                for header, text in list(cells.items())[3:]:
                    self.assertRegex(text, f"^{pattern}$", (heading, key, header))

    def test_cells_carry_their_flags(self):
        rows = time_table(self.text)
        for row in self.table.rows:
            texts = list(rows[row.program, row.technique, str(row.input_set)].values())[3:]
            for cell, text in zip(row.cells, texts):
                if cell.values is None:
                    self.assertEqual(text, "")
                elif cell.summary.n == 0:
                    self.assertEqual(text, "---")
                else:
                    self.assertEqual("!" in text, cell.summary.unstable, (row, text))
                    self.assertEqual("~" in text, cell.summary.near_resolution, (row, text))
                    self.assertEqual(bool(re.search(r"\(\d+/\d+\)", text)), cell.summary.missing > 0, (row, text))
                    self.assertRegex(text, r"^\S+ \((median|min) \S+\)")
                    self.assertEqual(text.endswith("v"), cell.summary.lone_min, (row, text))

    def test_legend_and_hints(self):
        self.assertLessEqual(max(len(line) for line in self.lines), report_markdown.WIDTH)
        for pattern in [r"^- raw time: the minimum over the repetitions .*then the median in brackets.*the spread is "
                        r"\(median - min\) / min",
                        r"^- `!` unstable: spread 5% or more$",
                        r"^- `~` near the resolution: at or below 20 ns",
                        r"^- `v` lone minimum: 10% or more below every other repetition",
                        r"^- \d+ cells have a lone minimum \(`v`\)",
                        r"^- a relative figure: the median of the per-round ratios .* exact sign test",
                        r"^- \d+ of \d+ cells are unstable"]:
            self.assertRegex(self.text.replace("\n  ", " "), re.compile(pattern, re.M))
        self.assertNotIn("callgrind", self.text)  # no counts in these files, so no word about them
        # A folded line never starts a list item of its own.
        self.assertFalse([line for line in self.lines if line.startswith("  - ") and not line.startswith("  - `")
                          and "**" not in line and line.count("`") < 2])
        twin = report_markdown.render(support.analysed("results-twin.json"))
        for pattern in [r"^- instructions: .*callgrind.*trust these first|^- instructions: .*trust",
                        r"^- estimated cycles: L1 hits \+ 5 x LL hits \+ 35 x RAM accesses",
                        r"^- allocations: .*operator new that calls malloc is one",
                        r"^- \*\*measured noise\*\* \d+(\.\d)?%: gcc twin against gcc, .* held out, .*: \d+ of 60 cell "
                        r"halves called different by the sign test \(\d+\.\d expected from its exact size\), "
                        r"\d+ with the floor",
                        r"^- Verdicts: .*Benjamini-Hochberg"]:
            self.assertRegex(twin.replace("\n  ", " "), re.compile(pattern, re.M))

    def test_count_cells(self):
        run = support.run_of("results-twin.json")
        text = report_markdown.render(support.analysed(run))
        counted = sections(text)
        self.assertNotIn("gcc twin", next(iter(counted["Instructions per line"].values())))
        memcpy = ("test1", "pointer+memcpy+strlen", "0")
        static = ("test1", "std::string static", "1")
        self.assertRegex(counted["Instructions per line"][memcpy]["gcc"], r"^\d+$")
        self.assertEqual(counted["Heap allocations per line"][static]["gcc"], "0")
        self.assertEqual(counted["Heap allocations per line"]["test1", "stringstream local", "0"]["clang"], "2")
        # A configuration that valgrind cannot run says so in every count cell, never 0.
        data = run.results.data()
        data["counts"]["configurations"]["clang"] = {"status": "unavailable",
                                                     "reason": "runs under wine, which valgrind cannot run"}
        for m in data["measurements"]:
            if m["configuration"] == "clang":
                for field in ("instructions", "estimated_cycles", "allocations"):
                    m.pop(field, None)
        counted = sections(report_markdown.render(support.analysed(table.Run("wine.json", data))))
        for heading in ("Instructions per line", "Estimated cycles per line", "Heap allocations per line"):
            self.assertEqual({cells["clang"] for cells in counted[heading].values()}, {"n/a: wine"})

    def test_median(self):
        text = report_markdown.render(support.two_hosts(stat="median"))
        self.assertIn("\n## Raw times: ns per line, the median of the repetitions\n", text)
        # hostB mingw, test1 strcpy+strcat on the long line: 132, 85 and 127 ns. The other figure is
        # named, in ns, so that it cannot be read as a change.
        cell = ("test1", "strcpy+strcat", "1")
        self.assertEqual(time_table(text)[cell]["hostB mingw"], "127 (min 85) !v")
        self.assertEqual(time_table(self.text)[cell]["hostB mingw"], "85 (median 127) !v")
        self.assertRegex(text.replace("\n  ", " "),
                         r"(?m)^- raw time: the median .*, then the minimum in brackets")
        self.assertNotRegex(text, "lone minimum \\(`v`\\)")  # the hint is about the minimum as headline

    def test_relative_columns(self):
        rows = sections(self.text)
        relative, ratio = rows["Time against sprintf"], rows["Time against hostA gcc"]
        for key, cells in relative.items():
            if key[1] == "sprintf":
                for label in (c.label for c in self.table.columns):
                    self.assertIn(cells[f"{label} /sprintf"], ("", "1.00 same"), (key, label))
        # Across results files nothing is paired: the plain ratio of the minima, 85 ns against hostA
        # gcc's 30 ns; within hostA, clang against gcc round by round with a verdict.
        cells = ratio["test1", "strcpy+strcat", "1"]
        self.assertEqual(cells["hostB mingw /hostA gcc"], "2.83")
        self.assertRegex(cells["hostA clang /hostA gcc"], rf"^\d\.\d\d {VERDICT}$")
        self.assertIn("- /sprintf: against sprintf in the same configuration and input set; /hostA gcc: "
                      "against the same row of hostA gcc", self.lines)

    def test_against_a_reference_of_the_second_file(self):
        text = report_markdown.render(support.two_hosts(reference="hostB mingw"))
        ratio = sections(text)["Time against hostB mingw"]
        self.assertNotIn("Time against hostA gcc", sections(text))
        self.assertEqual(list(next(iter(ratio.values())))[3:], ["hostA gcc /hostB mingw", "hostA clang /hostB mingw",
                                                                "hostB gcc /hostB mingw"])
        # 30 ns of hostA gcc against hostB mingw's 85 ns, unpaired; hostB gcc paired with a verdict.
        cells = ratio["test1", "strcpy+strcat", "1"]
        self.assertEqual(cells["hostA gcc /hostB mingw"], "0.35")
        self.assertRegex(cells["hostB gcc /hostB mingw"], rf"^\d\.\d\d {VERDICT}$")
        self.assertIn("- /sprintf: against sprintf in the same configuration and input set; /hostB mingw: "
                      "against the same row of hostB mingw", text.splitlines())

    def test_columns_choose_the_tables(self):
        twin = support.run_of("results-twin.json")
        for kinds, expected in (
                (("time",), [RAW]),
                (("ratio",), ["Time against gcc", NOISE]),
                (("relative", "cycles"), ["Time against sprintf", "Estimated cycles per line"]),
                (("time", "instructions", "allocations"),
                 ["Instructions per line", "Heap allocations per line", RAW])):
            with self.subTest(kinds):
                text = report_markdown.render(support.analysed(twin, kinds=kinds))
                self.assertEqual(headings(text), [RECOMMEND] * ("relative" in kinds) + [FINDINGS] + expected
                                 + ["Configurations"])
                legend = text.replace("\n  ", " ")
                self.assertEqual("- raw time: the minimum" in legend, "time" in kinds)
                self.assertEqual("- a relative figure:" in legend, "relative" in kinds or "ratio" in kinds)
                self.assertEqual("- estimated cycles:" in legend, "cycles" in kinds)
                self.assertEqual("- per line, for the counts" in legend, kinds != ("time",) and kinds != ("ratio",))
        # Count kinds without counts print no table, and the rest of the report is the same.
        text = report_markdown.render(support.two_hosts(kinds=("ratio", "instructions")))
        self.assertEqual(headings(text), [CHANGE, FINDINGS, ACROSS, "Time against hostA gcc", "Configurations"])
        self.assertNotIn("Hints:", text)

    def test_one_column_has_no_ratio_to_itself(self):
        run = support.run_of("results-hostA.json")
        data = run.results.data()
        data["configurations"] = data["configurations"][:1]
        data["measurements"] = [m for m in data["measurements"] if m["configuration"] == "gcc"]
        text = report_markdown.render(support.analysed(table.Run("one.json", data)))
        self.assertEqual(list(sections(text)), [RECOMMEND, FINDINGS, "Time against sprintf", RAW, "Configurations"])
        self.assertIn("- /sprintf: against sprintf in the same configuration and input set", text.splitlines())

    def test_numbers_never_in_exponent_notation(self):
        for value, text in ((999.5, "1000"), (1234.4, "1234"), (100.0, "100"), (99.94, "99.9"),
                            (12.34, "12.3"), (1.0, "1"), (0.5, "0.5"), (0.0, "0"), (1.234e-5, "0.0000123")):
            with self.subTest(value):
                self.assertEqual(metrics.fmt_ns(value), text)


if __name__ == "__main__":
    unittest.main()
