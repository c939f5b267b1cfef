"""Several results files merged into one table."""
import statistics
import unittest

import support
from strbench.analysis import table
from strbench.data import filters
from strbench.errors import FilterError, UsageError
from strbench.stats import correction, noise as held_out_check, order, power, sensitivity
from support import TEST1_15


def raw(run, configuration, program, technique, input_set):
    for m in run.results.measurements:
        if (m.configuration, m.program, m.technique, m.input_set) == (configuration, program, technique, input_set):
            return [v for v in m.values_ns if v is not None]
    raise KeyError(technique)


class Merge(unittest.TestCase):
    def setUp(self):
        self.a = support.run_of("results-hostA.json")
        self.b = support.run_of("results-hostB.json")
        self.table = table.build([self.a, self.b])

    def test_columns_name_machine_and_configuration(self):
        self.assertEqual([c.label for c in self.table.columns],
                         ["hostA gcc", "hostA clang", "hostB gcc", "hostB mingw"])
        self.assertEqual([c.run for c in self.table.columns], [1, 1, 2, 2])

    def test_rows_keep_every_programs_order(self):
        keys = [(r.program, r.technique, r.input_set) for r in self.table.rows]
        self.assertEqual(keys[:30], [("test1", t, s) for t in TEST1_15 for s in (0, 1)])
        self.assertEqual([k[0] for k in keys[30:]], ["test2"] * 3 + ["test3"] * 3)
        self.assertEqual({k[2] for k in keys[30:]}, {0})

    def test_cells(self):
        rows = {(r.program, r.technique, r.input_set): r for r in self.table.rows}
        wtl = rows["test1", "WTL::CString (+)", 0].cells
        self.assertEqual([c.values is None for c in wtl], [True, False, True, True])
        # hostB's mingw test3 cell is "---" in every repetition, its gcc sprintf long line in one.
        dashes = rows["test3", "CharAryStream", 0].cells[3]
        self.assertEqual((dashes.summary.n, dashes.headline, dashes.relative, dashes.ratio),
                         (0, None, None, None))
        partial = rows["test1", "sprintf", 1].cells[2].summary
        self.assertEqual((partial.n, partial.missing), (2, 1))

    def test_headline_relative_and_ratio(self):
        def values(run, configuration, technique):
            return next(m.values_ns for m in run.results.measurements
                        if (m.configuration, *m.key) == (configuration, "test1", technique, 1))

        def paired_median(a, b):
            return statistics.median(x / y for x, y in zip(a, b) if x is not None and y is not None)

        for stat, pick in (("min", min), ("median", lambda v: sorted(v)[len(v) // 2])):
            t = table.build([self.a, self.b], stat)
            row = next(r for r in t.rows
                       if (r.program, r.technique, r.input_set) == ("test1", "strcpy+strcat", 1))
            with self.subTest(stat):
                value = pick(raw(self.b, "mingw", "test1", "strcpy+strcat", 1))
                cell = row.cells[3]
                self.assertEqual(cell.headline, value)
                # Against the baseline: round by round in the same configuration, whatever the stat.
                self.assertAlmostEqual(cell.relative, paired_median(values(self.b, "mingw", "strcpy+strcat"),
                                                                    values(self.b, "mingw", "sprintf")))
                # Against the first column: paired within a run, the plain ratio across runs.
                clang = row.cells[1]
                self.assertAlmostEqual(clang.ratio, paired_median(values(self.a, "clang", "strcpy+strcat"),
                                                                  values(self.a, "gcc", "strcpy+strcat")))
                self.assertIsNotNone(clang.ratio_comparison)
                first = pick(raw(self.a, "gcc", "test1", "strcpy+strcat", 1))
                self.assertAlmostEqual(cell.ratio, value / first)
                self.assertIsNone(cell.ratio_comparison)
                self.assertEqual(row.cells[0].ratio, 1.0)

    def test_baseline(self):
        t = table.build([self.a], baseline="CharAryStream")
        relative = {(r.program, r.technique): r.cells[0].relative for r in t.rows if r.input_set == 0}
        self.assertEqual(relative["test2", "CharAryStream"], 1.0)
        self.assertIsNone(relative["test1", "sprintf"])  # test1 has no such row
        self.assertRaises(FilterError, table.build, [self.a], baseline="printf")
        self.assertRaises(UsageError, table.build, [self.a], stat="mean")

    def test_reference_column(self):
        # Paired round by round within the reference's results file, the plain ratio of the headlines
        # across files; the reference itself is 1.
        labels = [c.label for c in self.table.columns]
        for reference in (None, "hostA clang", "hostB mingw"):
            t = table.build([self.a, self.b], reference=reference)
            ref = labels.index(reference) if reference else 0
            self.assertEqual((t.reference, t.reference_label), (ref, labels[ref]))
            for row in t.rows:
                against = row.cells[ref]
                for i, (column, cell) in enumerate(zip(t.columns, row.cells)):
                    if cell.headline is None or against.headline is None:
                        continue
                    with self.subTest(reference=reference, row=(row.technique, row.input_set), column=column.label):
                        if i == ref:
                            self.assertEqual(cell.ratio, 1.0)
                        if column.run == t.columns[ref].run:
                            self.assertIsNotNone(cell.ratio_comparison)
                            self.assertAlmostEqual(cell.ratio, statistics.median(
                                x / y for x, y in zip(cell.values, against.values) if x and y))
                        else:
                            self.assertIsNone(cell.ratio_comparison)
                            self.assertAlmostEqual(cell.ratio, cell.headline / against.headline)
        # The reference changes the ratios only.
        default, mingw = table.build([self.a, self.b]), table.build([self.a, self.b], reference="hostB mingw")
        self.assertEqual([[c.relative for c in r.cells] for r in default.rows],
                         [[c.relative for c in r.cells] for r in mingw.rows])

    def test_an_unknown_reference_lists_the_columns(self):
        for reference in ("mingw", "hostA gcc #1", ""):
            with self.subTest(reference):
                with self.assertRaisesRegex(UsageError, r"^--reference '.*': no such column \(columns: hostA gcc, "
                                                        r"hostA clang, hostB gcc, hostB mingw\)$"):
                    table.build([self.a, self.b], reference=reference)
        twice = table.build([self.a, self.a], reference="results-hostA gcc #2")
        self.assertEqual((twice.reference, twice.reference_label), (2, "results-hostA gcc #2"))

    def test_the_same_configuration_twice(self):
        t = table.build([self.a, self.a])
        self.assertEqual([c.label for c in t.columns], ["results-hostA gcc #1", "results-hostA clang #1",
                                                        "results-hostA gcc #2", "results-hostA clang #2"])
        self.assertEqual([c.run for c in t.columns], [1, 1, 2, 2])

    def test_labels_from_the_run_label_or_the_file_name(self):
        labelled = table.Run("x/before.json", dict(self.a.results.data(), label="main"))
        after = table.Run("y/after.json", self.a.results.data())
        # A label holds whatever the number of files; else, with several files of one host, the file's name.
        for runs, labels in (([labelled], ["main gcc", "main clang"]),
                             ([self.a], ["gcc", "clang"]),
                             ([labelled, after], ["main gcc", "main clang", "after gcc", "after clang"]),
                             ([labelled, after, self.b], ["main gcc", "main clang", "hostA gcc", "hostA clang",
                                                          "hostB gcc", "hostB mingw"])):
            with self.subTest(labels):
                self.assertEqual([c.label for c in table.build(runs).columns], labels)

    def test_merge_orders(self):
        for sequences, merged in (([["a", "b", "e"], ["a", "b", "c", "d", "e"], ["x", "y", "a"]],
                                   ["x", "y", "a", "b", "c", "d", "e"]),
                                  ([["b", "c"], ["a", "c"]], ["b", "a", "c"]),
                                  ([["a"], ["y", "x"]], ["a", "y", "x"])):
            with self.subTest(sequences):
                self.assertEqual(table.merge_orders(sequences), merged)


class Verdicts(unittest.TestCase):
    """The table-wide verdicts and the checks of the noise, from recorded results files."""

    def test_verdicts_are_judged_on_the_table_wide_q_values(self):
        t = table.build([support.run_of("results-twin.json")])
        # A cell against itself is no verdict: sprintf against sprintf, gcc against gcc.
        self.assertEqual(t.verdict_counts(), {"relative": 58, "ratio": 30, "twin": 30})
        for name in table.FAMILIES:
            for row, index, c in table.family(t, name):
                with self.subTest(name=name, row=row.technique, column=t.columns[index].label):
                    self.assertGreaterEqual(c.q, c.p)
                    if c.q >= 0.05:  # same, or why this run cannot claim it (power.REASONS)
                        self.assertIn(c.verdict, ("same", *power.REASONS))
        # Clang's strcpy+strcat is 1.49 times gcc's in 11 of 12 rounds (p = 0.006), one of 30 verdicts:
        # the correction holds it back.
        row = next(r for r in t.rows if (r.technique, r.input_set) == ("strcpy+strcat", 0))
        clang = row.cells[1].ratio_comparison
        self.assertLess(clang.p, 0.01)
        self.assertGreater(clang.q, 0.05)
        self.assertEqual(clang.verdict, "too noisy")  # not faster, nor a same that twelve rounds cannot see

    def test_the_checks_of_a_recorded_twin(self):
        noise = table.build([support.run_of("results-twin.json")]).noise[1]
        self.assertEqual((noise.held_out.cells, noise.held_out.judged), (noise.cells, 2 * noise.cells))
        self.assertLessEqual(noise.held_out.floor, noise.held_out.sign)
        self.assertGreater(noise.detectable, noise.floor)
        self.assertIsNone(noise.position)  # no run order in the file: not checked
        self.assertIsNone(noise.position_warning())
        # An older file without a twin: no checks at all.
        self.assertEqual(table.build([support.run_of("results-hostA.json")]).noise, {})

    def test_the_position_check_fires_only_on_an_effect(self):
        for effect, warned in ((1.0, False), (1.1, True)):
            with self.subTest(effect=effect):
                noise = table.build([support.with_orders(support.DEFAULT_TEST4, effect)]).noise[1]
                self.assertEqual((noise.position.rounds_before, noise.position.rounds_after), (32, 32))
                self.assertEqual(noise.position_warning() is not None, warned)
        warning = table.build([support.with_orders(support.DEFAULT_TEST4, 1.1)]).noise[1].position_warning()
        self.assertTrue(warning.startswith("position effect: gcc twin against gcc is 10.6 % slower when it runs "
                                           "after gcc"), warning)

    def test_a_filter_corrects_over_the_rows_shown(self):
        """The table-wide q-values of a filtered table are those of the rows it shows, the count the legend
        gives; the run's own figures (the noise and the checks of its twin) stay those of all its rows."""
        run = support.run_of("results-twin.json")
        whole = table.build([run])
        chosen = filters.make(None, "CharAry", ["test1", "test2", "test3"])
        shown = table.build([run], chosen=chosen)
        self.assertTrue(shown.rows and all("CharAry" in r.technique for r in shown.rows))
        counts = shown.verdict_counts()
        self.assertEqual(counts["relative"], 12)  # the 12 verdicts against sprintf the legend counts
        for name in table.FAMILIES:
            members = table.family(shown, name)
            self.assertEqual(len(members), counts[name])
            expected = correction.adjust([c.p for _, _, c in members])
            self.assertEqual([c.q for _, _, c in members], expected, name)
        # Fewer rows, other q-values than over the whole table's 58.
        q_whole = {(r.program, r.technique, r.input_set, i): c.q for r, i, c in table.family(whole, "relative")}
        self.assertTrue(any(q_whole[r.program, r.technique, r.input_set, i] != c.q
                            for r, i, c in table.family(shown, "relative")))
        a, b = whole.noise[1], shown.noise[1]
        self.assertEqual((a.floor, a.cells, a.same, a.held_out), (b.floor, b.cells, b.same, b.held_out))
        # The detectable difference is that of all the twin's cells at the cut-off the shown table applies.
        cut = correction.cutoff([c.p for _, _, c in table.family(shown, "ratio")])
        self.assertEqual((b.acted, b.tables["ratio"].cutoff), ("ratio", cut))
        self.assertEqual(b.detectable, sensitivity.summary(list(a.figures(cut).values())).median)
        self.assertNotEqual(a.tables["ratio"].cutoff, cut)

    def test_the_held_out_halves_follow_the_recorded_order(self):
        """clang failed its calibration as a whole: the rounds cycled over gcc and its twin alone, a cycle
        of 2 rounds, not the 6 of the three configurations recorded. The halves are alternate cycles of
        the recorded orders."""
        data = support.load("results-twin.json")
        data["measurements"] = [m for m in data["measurements"] if m["configuration"] != "clang"]
        clang = next(c for c in data["configurations"] if c["name"] == "clang")
        for entry in clang["programs"].values():
            entry.update(heading=None, note=None, input_sets=None, techniques=None,
                         failures=[{"repetition": None, "message": "exit status 1"}])
        scheduled = ["gcc", "gcc twin"]
        data["orders"] = [order.round_order(scheduled, r) for r in range(data["repetitions"])]
        t = table.build([table.Run("calibration-failed.json", data)])
        twin, gcc = (next(i for i, c in enumerate(t.columns) if c.name == name) for name in ("gcc twin", "gcc"))
        cells = [(r.cells[twin].values, r.cells[gcc].values) for r in t.rows
                 if r.cells[twin].values is not None and r.cells[gcc].values is not None]
        by_orders, by_all = (held_out_check.held_out(cells, held_out_check.halves(12, order.cycle_length(m)))
                             for m in (2, 3))
        self.assertNotEqual(by_orders, by_all)  # the two cycles split these rounds differently
        self.assertEqual(t.noise[1].held_out, by_orders)


if __name__ == "__main__":
    unittest.main()
