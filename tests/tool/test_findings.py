"""The findings: only verdicts and counts back a claim, the ranking follows the medians, a partial or
filtered run still gives sound findings."""
import copy
import json
import re
import statistics
import textwrap
import unittest

import support
from strbench.analysis import findings, table

FIXTURES = ("results-twin.json", support.DEFAULT_TEST4)


def table_of(*names, data=None, **choices):
    runs = [table.Run(name, data if data is not None else support.load(name)) for name in names]
    return table.build(runs, **choices)


def lines_naming(found, technique, program=None):
    """The findings' lines that name the technique; of one program's section only, where given."""
    lines, current = [], None
    for line in found.lines:
        if line.startswith("**test"):
            current = line[2:].split("**", 1)[0]
        elif not line.startswith("  "):
            current = None
        if f"`{technique}`" in line and (program is None or current == program):
            lines.append(line)
    return lines


class Claims(unittest.TestCase):
    def check_sound(self, t):
        """Every claim of the findings against the verdicts of the table."""
        found = findings.build(t)
        labels = [c.label for c in t.columns]
        relative = {(r.program, r.technique, r.input_set, c.label): r.cells[i].relative_comparison
                    for r in t.rows for i, c in enumerate(t.columns) if r.cells[i].values is not None}
        for program in found.programs:
            for ranked in program.ranked:
                for v in ranked.verdicts:
                    # A reason given in place of "same" (too noisy, ...) claims nothing either.
                    self.assertEqual(findings._kind(relative[program.program, ranked.technique, v.input_set,
                                                             v.column].verdict), v.verdict)
                claims = {v.verdict for v in ranked.verdicts}
                if claims == {"same"}:
                    self.assertEqual(ranked.claim, "same")
                    for line in lines_naming(found, ranked.technique, program.program):
                        self.assertNotIn("faster", line, ranked.technique)
                        self.assertNotIn("slower", line, ranked.technique)
                        self.assertNotIn("times", line, ranked.technique)
        for d in found.differences:
            i = labels.index(d.column)
            for program, technique, input_set, median in d.cells:
                row = next(r for r in t.rows
                           if (r.program, r.technique, r.input_set) == (program, technique, input_set))
                self.assertEqual(row.cells[i].ratio_comparison.verdict, d.verdict)
                self.assertEqual(row.cells[i].ratio_comparison.median, median)
        json.dumps(found.record())
        wrapped = [w for line in found.lines for w in textwrap.wrap(line, 120)]
        self.assertLessEqual(len(wrapped), 50, "longer than a screen")
        return found

    def test_recorded_runs(self):
        for name in FIXTURES:
            with self.subTest(name):
                self.check_sound(table_of(name))
        self.check_sound(table_of("results-hostA.json", "results-hostB.json"))

    def test_a_same_cell_is_not_named_where_the_technique_differs_elsewhere(self):
        # std::string (+) against sprintf: faster in gcc set 1, "same" in gcc set 0 and in clang.
        found = self.check_sound(table_of("results-twin.json"))
        test1 = next(p for p in found.programs if p.program == "test1")
        ranked = next(r for r in test1.ranked if r.technique == "std::string (+)")
        self.assertEqual(ranked.claim, "mixed")
        self.assertEqual({(v.column, v.input_set): v.verdict for v in ranked.verdicts},
                         {("gcc", 0): "same", ("gcc", 1): "faster", ("clang", 0): "same", ("clang", 1): "same"})
        self.assertNotIn("slower in", findings._mixed(ranked))

    def test_ranking_follows_the_medians(self):
        t = table.build([support.run_of(support.DEFAULT_TEST4)])
        real = [i for i, c in enumerate(t.columns) if not c.twin_of]
        expected = {}
        for row in t.rows:
            for i in real:
                c = row.cells[i].relative_comparison
                if row.technique != "sprintf" and c is not None and c.verdict:
                    expected.setdefault(row.technique, []).append(c.median)
        found = findings.build(t)
        (program,) = found.programs
        self.assertEqual([r.technique for r in program.ranked],
                         sorted(expected, key=lambda k: statistics.median(expected[k])))
        first = program.ranked[0]
        self.assertEqual(first.technique, "to_chars+memcpy")
        self.assertEqual((first.low, first.high), (min(expected[first.technique]), max(expected[first.technique])))
        # Each configuration's own figures, over the input sets that agree.
        self.assertEqual(found.lines[1], "  - `gcc`: fastest `to_chars+memcpy` 0.21-0.26, `absl::StrAppend` 0.37-0.41, "
                                         "`absl::StrCat` 0.54-0.60; slowest `ospanstream local` 1.78-1.94")
        # absl is only in the libstdc++ builds.
        self.assertIn("`absl::StrAppend` 0.40-0.42,", found.lines[2])
        self.assertNotIn("absl", found.lines[3])

    def test_configuration_differences_are_the_verdicts_beyond_the_floor(self):
        t = table_of(support.DEFAULT_TEST4)
        found = findings.build(t)
        labels = [c.label for c in t.columns]
        self.assertEqual({d.column for d in found.differences}, {"clang", "clang-libcxx", "mingw"})
        for d in found.differences:
            i = labels.index(d.column)
            self.assertEqual([c[:3] for c in d.cells],
                             [(r.program, r.technique, r.input_set) for r in t.rows
                              if r.cells[i].ratio_comparison and r.cells[i].ratio_comparison.verdict == d.verdict])
        # Twelve rounds: clang's smallest p-values against gcc (0.006) do not pass the table-wide
        # correction over its 30 verdicts.
        found = findings.build(table_of("results-twin.json"))
        self.assertEqual(found.differences, ())
        self.assertEqual(found.paired_columns, ("clang",))
        # The twin is the noise, never a configuration difference.
        self.assertFalse([line for line in found.lines if "gcc twin" in line])

    def test_across_results_files_nothing_is_paired(self):
        found = findings.build(table_of("results-hostA.json", "results-hostB.json"))
        self.assertEqual(found.differences, ())
        self.assertEqual(found.paired_columns, ("hostA clang",))
        self.assertIn("`hostB gcc`, `hostB mingw`: not measured in the same rounds", found.lines[-1])
        self.assertIn("`hostA clang`: no difference beyond the noise", found.lines[-2])

    def test_counts_that_disagree_with_the_times(self):
        found = findings.build(table_of("results-twin.json"))
        self.assertTrue(found.disagreements)
        for n in found.disagreements:
            self.assertTrue(n.instructions >= findings.COUNT_GAP if n.verdict == "faster"
                            else n.instructions <= 1 / findings.COUNT_GAP)
        self.assertIn(("test3", "stringstream", 0, "gcc", "slower"),
                      [(n.program, n.technique, n.input_set, n.column, n.verdict) for n in found.disagreements])
        self.assertTrue(any(line.startswith("Where the counts and the times disagree") for line in found.lines))


def column_medians(t, program, technique, label):
    """{input set: (median, verdict)} of a technique against the baseline in one configuration."""
    i = [c.label for c in t.columns].index(label)
    return {r.input_set: (r.cells[i].relative_comparison.median, r.cells[i].relative_comparison.verdict)
            for r in t.rows if (r.program, r.technique) == (program, technique)
            and r.cells[i].values is not None and r.cells[i].relative_comparison is not None}


class EachToolchain(unittest.TestCase):
    """Each configuration's own answer: its fastest rows with its own figures, the rows whose verdict
    depends on the toolchain with every configuration's figure, the input sets named where they
    disagree."""

    def test_a_toolchain_dependent_row_has_each_configurations_figure(self):
        for name, program, technique, expected in (
                # faster in gcc and clang, slower in clang-libcxx, both in mingw by the input set
                (support.DEFAULT_TEST4, "test4", "CharAryStream static",
                 "  - `CharAryStream static` depends on the toolchain: gcc 0.70 of the time, faster; clang 0.71-0.72 "
                 "of the time, faster; clang-libcxx 1.79-1.91 times the time, slower; mingw 1.26 times the time, "
                 "slower in set 0, 0.70 of the time, faster in set 1"),
                ("results-test5.json", "test5", "CharAryStream static",
                 "  - `CharAryStream static` depends on the toolchain: gcc 0.71-0.77 of the time, faster; clang-libcxx "
                 "1.95-2.02 times the time, slower; mingw 1.36 times the time, slower in set 0, 1.08, too noisy in "
                 "set 1, 0.27-0.55 of the time, faster in sets 2 to 4")):
            with self.subTest(name):
                t = table_of(name)
                found = findings.build(t)
                self.assertIn(expected, found.lines)
                (ranked,) = [p for p in found.programs if p.program == program]
                self.assertIn(technique, ranked.toolchain)
                # The figures are each configuration's own medians, the verdicts its own.
                for label in ranked.columns:
                    segment = expected.split(f" {label} ", 1)[1].split(";")[0]
                    groups = {}
                    for median, verdict in column_medians(t, program, technique, label).values():
                        groups.setdefault(verdict, []).append(median)
                    for verdict, medians in groups.items():
                        self.assertIn(verdict, segment)
                        self.assertIn(f"{min(medians):.2f}", segment)
                        self.assertIn(f"{max(medians):.2f}", segment)

    def test_only_a_claim_makes_a_row_depend_on_the_toolchain(self):
        t = table_of("results-twin.json")
        found = findings.build(t)
        by_program = {p.program: p for p in found.programs}
        for program, technique, on_toolchain in (
                ("test1", "pointer+memcpy+strlen", False),  # faster everywhere
                ("test3", "CharAryStream", False),  # faster in gcc, too noisy for a verdict in clang
                ("test1", "std::string (+)", False)):  # faster in gcc set 1, too noisy elsewhere
            with self.subTest(technique):
                self.assertEqual(technique in by_program[program].toolchain, on_toolchain)
        self.assertIn("  - `CharAryStream` has a verdict only in some cells: gcc 0.82 of the time, faster; clang 0.86, "
                      "too noisy",
                      found.lines)
        self.assertFalse([line for line in found.lines if "depends on the toolchain" in line])

    def test_each_configuration_has_its_own_fastest_rows(self):
        for name in ("results-twin.json", support.DEFAULT_TEST4, "results-test5.json"):
            with self.subTest(name):
                t = table_of(name)
                found = findings.build(t)
                program = None
                for line in found.lines:
                    if line.startswith("**test"):
                        program = line[2:].split("**", 1)[0]
                    label = re.match(r"^  - `([^`]+)`: fastest ", line)
                    if not label:
                        continue
                    label = label.group(1)
                    figures = re.findall(r"`([^`]+)` (\d\.\d\d)(?:-(\d\.\d\d))?(?:,|;|$)",
                                         line.split(": fastest ", 1)[1].split("; slowest ")[0])
                    self.assertTrue(figures, line)
                    for technique, low, high in figures:
                        # Every set agrees here: the range is this configuration's, over its sets only.
                        medians = [m for m, _ in column_medians(t, program, technique, label).values()]
                        self.assertEqual((low, high or low), (f"{min(medians):.2f}", f"{max(medians):.2f}"),
                                         (label, technique))
                columns = {line.split("`")[1] for line in found.lines if re.match(r"^  - `[^`]+`: ", line)}
                self.assertTrue({p for program in found.programs for p in program.columns} <= columns)

    def test_the_input_set_is_named_where_the_sets_disagree(self):
        found = findings.build(table_of("results-test5.json"))
        (mingw,) = [line for line in found.lines if line.startswith("  - `mingw`: slower in")]
        # sprintf is slower than gcc's in sets 2 to 4, faster in set 0: never the same name for both.
        self.assertIn("`sprintf` (test5 sets 2 to 4) 2.83-14.11", mingw)
        self.assertIn("faster in 1 cell: `sprintf` (test5 set 0) 0.78", mingw)
        self.assertIn("`to_chars+memcpy` (test5) 1.77-12.40", mingw)  # slower in every set
        d = next(d for d in found.differences if d.column == "mingw" and d.verdict == "faster")
        self.assertIn(("test5", "sprintf"), d.split)
        self.assertNotIn(("test5", "to_chars+memcpy"), d.split)
        # A row faster in some sets and slower in another is not among the fastest: its own line names each set.
        (line,) = [line for line in found.lines if line.startswith("  - `mingw`: faster in every input set")]
        self.assertNotIn("CharAryStream static", line)
        (mixed,) = [line for line in found.lines if line.startswith("  - `CharAryStream static` depends on")]
        self.assertIn("mingw 1.36 times the time, slower in set 0, 1.08, too noisy in set 1, 0.27-0.55 of the time, "
                      "faster in sets 2 to 4", mixed)

    def test_sets_named(self):
        for numbers, text in (([3], "set 3"), ([1, 0], "sets 0 and 1"), ([0, 1, 2], "sets 0 to 2"),
                              ([0, 2, 4], "sets 0, 2 and 4"), ([4, 2, 3, 3], "sets 2 to 4")):
            with self.subTest(numbers):
                self.assertEqual(findings.sets_text(numbers), text)


class PartialAndFiltered(unittest.TestCase):
    def setUp(self):
        self.data = support.load("results-twin.json")

    def test_a_run_cut_short_claims_nothing_its_rounds_cannot_back(self):
        # 5 rounds cannot reach p < 0.05 in a sign test: every verdict is "same".
        data = copy.deepcopy(self.data)
        data.update(partial=True, rounds_done=5)
        for m in data["measurements"]:
            m["values_ns"] = m["values_ns"][:5] + [None] * (len(m["values_ns"]) - 5)
        found = Claims().check_sound(table_of("cut.json", data=data))
        self.assertTrue(found.programs)
        for line in found.lines:
            self.assertNotIn("faster", line)
            self.assertNotIn("slower", line)
        self.assertIn("  - `clang`: no difference beyond the noise", found.lines)
        self.assertEqual(found.lines[0], "**partial run**: 5 of 12 rounds; a sign test needs 6 rounds or more "
                                         "for a verdict other than \"same\"")

    def test_a_filtered_run(self):
        data = copy.deepcopy(self.data)
        kept = ("CharAryStream", "sprintf")
        data["measurements"] = [m for m in data["measurements"] if m["program"] == "test3"
                                or (m["program"] == "test2" and m["technique"] in kept)]
        data["filter"] = {"programs": ["test2", "test3"], "techniques": None}
        found = Claims().check_sound(table_of("filtered.json", data=data))
        self.assertEqual([(p.program, [r.technique for r in p.ranked]) for p in found.programs],
                         [("test2", ["CharAryStream"]), ("test3", ["CharAryStream", "stringstream"])])

    def test_a_program_without_the_baseline(self):
        data = copy.deepcopy(self.data)
        data["measurements"] = [m for m in data["measurements"]
                                if not (m["program"] == "test2" and m["technique"] == "sprintf")]
        found = Claims().check_sound(table_of("no-baseline.json", data=data))
        self.assertIn("**test2**: no paired figures against `sprintf`", found.lines)


FIXTURES = ("results-twin.json", "results-default-test4.json", "results-test5.json", "results-hostA.json",
            "results-hostB.json")


def set_medians(t, program, label):
    """{input set: {technique: median against sprintf}} of one configuration, sprintf at 1."""
    i = [c.label for c in t.columns].index(label)
    out = {}
    for r in t.rows:
        cell = r.cells[i]
        if r.program != program or cell.values is None:
            continue
        if r.technique == t.baseline:
            out.setdefault(r.input_set, {})[r.technique] = 1.0
        elif cell.relative_comparison is not None:
            out.setdefault(r.input_set, {})[r.technique] = cell.relative_comparison.median
    return out


class ClaimsHold(unittest.TestCase):
    """Every fastest, slowest and "use" claim of the recorded runs' reports is what its table says in
    every input set, read from the cells here, not from the findings' own ranking."""

    def analyses(self):
        for name in FIXTURES:
            yield name, support.analysed(name)
        yield "two hosts", support.two_hosts()

    def test_fastest_and_slowest_hold_in_every_input_set(self):
        claim = re.compile(r"^  - `([^`]+)`: (?:fastest `([^`]+)`)?.*?(?:; slowest `([^`]+)`|$)")
        checked = 0
        for name, analysis in self.analyses():
            t, program = analysis.table, None
            for line in analysis.findings.lines:
                if line.startswith("**test"):
                    program = line[2:].split("**", 1)[0]
                    continue
                match = claim.match(line)
                if not match or program is None or not line.split(": ", 1)[1][:1].isalpha():
                    continue
                label, fastest, slowest = match.groups()
                if label not in [c.label for c in t.columns]:
                    continue
                by_set = set_medians(t, program, label)
                for technique, pick in ((fastest, min), (slowest, max)):
                    if technique is None:
                        continue
                    with self.subTest(name=name, program=program, line=line):
                        checked += 1
                        sets = [s for s, here in by_set.items() if technique in here]
                        self.assertTrue(sets)
                        for s in sets:
                            here = by_set[s]
                            self.assertEqual(here[technique], pick(here.values()), (s, here))
        self.assertGreater(checked, 10)

    def test_every_written_claim_is_recorded_and_holds(self):
        for name, analysis in self.analyses():
            with self.subTest(name):
                text = "\n".join(analysis.findings.lines)
                self.assertEqual(len(analysis.findings.claims),
                                 len(re.findall(r"(?:: fastest|; slowest) `", text)))
                for c in analysis.findings.claims:
                    self.assertTrue(findings.claim_holds(c, analysis.table), c)

    def test_no_more_hides_the_worst_row(self):
        for name, analysis in self.analyses():
            for line in analysis.findings.lines:
                if "slower wherever measured" not in line:
                    continue
                with self.subTest(name=name, line=line):
                    self.assertIn("worst first", line)
                    figures = [max(float(x) for x in re.findall(r"(\d+\.\d\d)\)?(?:,|\)|$)", part))
                               for part in line.split(": ", 1)[1].split("), `")]
                    self.assertEqual(figures[0], max(figures))

    def test_the_recommendation_is_the_fastest_in_every_input_set(self):
        for name, analysis in self.analyses():
            t = analysis.table
            programs = [p for p in ("test1", "test4", "try") if any(r.program == p for r in t.rows)]
            for r in analysis.recommendations:
                if r.technique is None:
                    continue
                with self.subTest(name=name, column=r.column):
                    merged = {}
                    for program in programs or [t.rows[0].program]:
                        for s, here in set_medians(t, program, r.column).items():
                            for technique, median in here.items():
                                merged.setdefault(s, {}).setdefault(technique, median)
                    for s, here in merged.items():
                        self.assertEqual(here[r.technique], min(here.values()), (s, here))
                    self.assertIn(f"use `{r.technique}`", r.text)


if __name__ == "__main__":
    unittest.main()
