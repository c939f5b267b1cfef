"""Did a change help: each configuration against its REF build in one run, and two saved runs compared
through the within-run ratio, on recorded files made to drift."""
import copy
import json
import random
import unittest

import machine
import support
from strbench.analysis import analyse, changes, fail_on, table
from strbench.data import filters
from strbench.data.results import Results
from strbench.stats import crossrun, paired, power

CHANGED = ("test1", "CharAryStream static")
DRIFT, EFFECT, EXTRA_INSTRUCTIONS = 1.3, 1.5, 116.0


def recorded():
    with open(support.path("results-twin.json"), encoding="utf-8") as f:
        return json.load(f)


def slowed(data, drift=DRIFT, effect=EFFECT, changed=CHANGED):
    """A copy of a run whose times are all drift times slower, and the changed rows effect times more,
    with more instructions per line."""
    data = copy.deepcopy(data)
    for m in data["measurements"]:
        factor = drift * (effect if (m["program"], m["technique"]) == changed else 1.0)
        m["values_ns"] = [None if v is None else v * factor for v in m["values_ns"]]
        if (m["program"], m["technique"]) == changed and m.get("instructions") is not None:
            m["instructions"] += EXTRA_INSTRUCTIONS
    return data


def within(data, row, configuration="gcc"):
    """The within-run ratios of a compared row to sprintf in one file's configuration."""
    values = {(m["program"], m["technique"], m["input_set"]): m["values_ns"] for m in data["measurements"]
              if m["configuration"] == configuration}
    return crossrun.within_run_ratios(values[row.program, row.technique, row.input_set],
                                      values[row.program, "sprintf", row.input_set])


def names(data):
    return {c["name"]: c["name"] for c in data["configurations"]}


class AcrossFiles(unittest.TestCase):
    def setUp(self):
        self.before = recorded()

    def test_drift_cancels_and_only_the_changed_row_is_flagged(self):
        after = slowed(self.before)
        rows = changes.across_files(Results(self.before), Results(after), names(self.before), names(after), "sprintf")
        self.assertEqual({r.before for r in rows}, {"gcc", "clang"})  # the twin is not compared
        flagged = {(r.after, r.program, r.technique, r.input_set) for r in rows if r.verdict not in ("same", None)}
        changed = {(r.after, r.program, r.technique, r.input_set) for r in rows if (r.program, r.technique) == CHANGED}
        self.assertTrue(flagged and flagged <= changed, flagged)
        for r in rows:
            with self.subTest(f"{r.after} {r.technique} {r.input_set}"):
                is_changed = (r.program, r.technique) == CHANGED
                if r.technique != "sprintf":
                    self.assertAlmostEqual(r.ratio, EFFECT if is_changed else 1.0, delta=0.05)
                    self.assertIn(r.verdict, ("slower", None, "same") if is_changed else ("same",))
                else:
                    self.assertIsNone(r.ratio)  # the baseline against itself says nothing
                # The plain ratio carries the drift: it does not hold across runs.
                self.assertAlmostEqual(r.plain, DRIFT * (EFFECT if is_changed else 1.0), delta=0.01)
                delta = r.counts["instructions"].after - r.counts["instructions"].before
                self.assertEqual(delta, EXTRA_INSTRUCTIONS if is_changed else 0.0)

    def test_rows_of_one_side_only_and_a_faster_change(self):
        after = slowed(self.before, effect=1 / EFFECT)
        after["measurements"] = [m for m in after["measurements"] if m["technique"] != "strcpy+strcat"]
        after["measurements"].append(dict(after["measurements"][1], technique="new row"))
        for c in after["configurations"]:
            c["programs"]["test1"]["techniques"].append("new row")
        rows = changes.across_files(Results(self.before), Results(after), names(self.before), names(after), "sprintf",
                                    "median")
        sides = {(r.after, r.technique, r.input_set): r.side for r in rows if r.side}
        self.assertEqual(sides, {("gcc", "strcpy+strcat", 0): changes.ONLY_BEFORE,
                                 ("gcc", "strcpy+strcat", 1): changes.ONLY_BEFORE,
                                 ("clang", "strcpy+strcat", 0): changes.ONLY_BEFORE,
                                 ("clang", "strcpy+strcat", 1): changes.ONLY_BEFORE,
                                 ("gcc", "new row", 1): changes.ONLY_AFTER})
        faster = [r for r in rows if (r.program, r.technique) == CHANGED and r.verdict == "faster"]
        self.assertTrue(faster)
        self.assertEqual(changes.fail_cells([r for r in rows if r.side]), [])

    def test_holm_counts_the_rows_compared_not_the_baseline_against_itself(self):
        """Holm's correction is over the rows whose change is tested: in the gcc column the 26 rows other
        than sprintf's, not the 30 with sprintf's 4 against itself (p = 1)."""
        after = slowed(self.before)
        rows = changes.across_files(Results(self.before), Results(after), names(self.before), names(after), "sprintf")
        gcc = [r for r in rows if r.after == "gcc" and r.ratio is not None]
        self.assertEqual(len(gcc), 26)
        self.assertNotIn("sprintf", {r.technique for r in gcc})
        raw = [crossrun.compare(within(self.before, r), within(after, r)).p for r in gcc]
        self.assertEqual([r.p for r in gcc], crossrun.holm(raw))
        changed = min(gcc, key=lambda r: r.p)
        self.assertEqual((changed.program, changed.technique), CHANGED)
        self.assertAlmostEqual(changed.p, min(1.0, 26 * min(raw)))

    def test_the_rows_shown_are_the_rows_corrected(self):
        """A filter keeps its rows, each still against the baseline it dropped, Holm's correction over them."""
        after = slowed(self.before)
        chosen = filters.make(None, "^CharAry", ["test1", "test2", "test3"])
        rows = changes.across_files(Results(self.before), Results(after), names(self.before), names(after), "sprintf",
                                    chosen=chosen)
        self.assertEqual({r.technique for r in rows}, {"CharAryStream local", "CharAryStream static", "CharAryStream"})
        whole = {(r.after, r.program, r.technique, r.input_set): r for r in changes.across_files(
            Results(self.before), Results(after), names(self.before), names(after), "sprintf")}
        for r in rows:
            with self.subTest(f"{r.after} {r.technique} {r.input_set}"):
                other = whole[r.after, r.program, r.technique, r.input_set]
                self.assertEqual((r.ratio, r.low, r.high), (other.ratio, other.low, other.high))
                self.assertLessEqual(r.p, other.p)  # Holm over 6 rows of a column, not 26
        gcc = [r for r in rows if r.after == "gcc"]
        raw = [crossrun.compare(within(self.before, r), within(after, r)).p for r in gcc]
        self.assertEqual([r.p for r in gcc], crossrun.holm(raw))


def with_ref(data, changed=CHANGED, effect=EFFECT, ref="gcc@main"):
    """A run that measured gcc beside its REF build: gcc's copy under REF's name, the changed rows
    slower and with more instructions in the working tree."""
    data = copy.deepcopy(data)
    data["twin"] = None
    data["configurations"] = [c for c in data["configurations"] if c["name"] == "gcc"]
    data["configurations"].append(dict(copy.deepcopy(data["configurations"][0]), name=ref, ref_of="gcc"))
    data["measurements"] = [m for m in data["measurements"] if m["configuration"] == "gcc"]
    for m in list(data["measurements"]):
        data["measurements"].append(dict(copy.deepcopy(m), configuration=ref))
        if (m["program"], m["technique"]) == changed:
            m["values_ns"] = [None if v is None else v * effect for v in m["values_ns"]]
            m["instructions"] += EXTRA_INSTRUCTIONS
    return data


class AgainstRef(unittest.TestCase):
    def test_each_configuration_against_its_ref_build(self):
        data = with_ref(recorded())
        self.assertEqual(changes.ref_pairs(Results(data)), [("gcc@main", "gcc")])
        rows = changes.against_ref(Results(data), {"gcc": "gcc", "gcc@main": "gcc@main"})
        self.assertEqual(len(rows), sum(1 for m in data["measurements"] if m["configuration"] == "gcc"))
        for r in rows:
            with self.subTest(f"{r.technique} {r.input_set}"):
                is_changed = (r.program, r.technique) == CHANGED
                self.assertEqual(r.label, "gcc against gcc@main")
                self.assertAlmostEqual(r.ratio, EFFECT if is_changed else 1.0)
                # No twin ran: a "same" cannot be claimed, and says why.
                self.assertEqual(r.verdict, "slower" if is_changed else "no twin")
                delta = r.counts["instructions"].after - r.counts["instructions"].before
                self.assertEqual(delta, EXTRA_INSTRUCTIONS if is_changed else 0.0)

    def test_fail_on_lists_only_the_changed_rows(self):
        rows = changes.against_ref(Results(with_ref(recorded())), {})
        rules = fail_on.parse(["instructions:+1%,allocations:+0", "slower:5%", "estimated_cycles:+0"],
                              changes.rule_metrics())
        broken = fail_on.breaches(rules, changes.fail_cells(rows))
        self.assertEqual([b.rule.text for b in broken], ["instructions:+1%", "slower:5%"])
        for breach in broken:
            self.assertEqual({(c.program, c.technique) for c, _ in breach.cells}, {CHANGED})

    def test_counts_that_failed_on_one_side(self):
        data = with_ref(recorded())
        data["counts"]["configurations"]["gcc@main"] = {
            "status": "failed", "failures": [{"program": "test2", "message": "callgrind -c50: exit status 1"}]}
        for m in data["measurements"]:
            if m["configuration"] == "gcc@main" and m["program"] == "test2":
                for field in ("instructions", "estimated_cycles", "allocations"):
                    m.pop(field, None)
        rules = fail_on.parse(["instructions:+1%"], changes.rule_metrics())
        for why, counts, broken in (("failed", data["counts"], "no instructions for gcc@main: counting failed: "
                                                                "callgrind -c50: exit status 1"),
                                    ("--counts off", None, None)):
            with self.subTest(why):
                cells = changes.fail_cells(changes.against_ref(Results(dict(data, counts=counts)), {}))
                test2 = [figure for b in fail_on.breaches(rules, cells) for c, figure in b.cells
                         if c.program == "test2"]
                # Every compared test2 cell breaks the rule, each naming the side and the reason.
                self.assertEqual(test2, [broken] * sum(c.program == "test2" for c in cells) if broken else [])

    def test_a_row_on_one_side_only(self):
        data = with_ref(recorded())
        data["measurements"] = [m for m in data["measurements"]
                                if not (m["configuration"] == "gcc@main" and m["technique"] == "sprintf")]
        sides = {(r.technique, r.input_set): r.side for r in changes.against_ref(Results(data), {}) if r.side}
        self.assertEqual(sides, {("sprintf", 0): changes.ONLY_AFTER, ("sprintf", 1): changes.ONLY_AFTER})


def simulated_change(rng, effects, jitter, programs=2, cells=15, rounds=64):
    """A run with --against on the simulated machine (machine.simulate): gcc@main (REF), gcc with the
    factors effects {(program, cell): factor} and gcc's twin, mapped onto the rows of results-twin.json.
    Returns (table.Run, {(program, technique, input set): the cell's true factor})."""
    data = support.load("results-twin.json")
    rows = [m for m in data["measurements"] if m["configuration"] == "gcc"]
    keys = [(f"test{p + 1}", c) for p in range(programs) for c in range(cells)]
    run = machine.simulate({"R": 1.0, "A": effects, machine.TWIN: effects}, rng, rounds=rounds, programs=programs,
                           cells=cells, cell_jitter=jitter)
    names = {"A": "gcc", "R": "gcc@main", machine.TWIN: "gcc twin"}
    by_name = {c["name"]: c for c in data["configurations"]}
    data["configurations"] = [by_name["gcc"], dict(copy.deepcopy(by_name["gcc"]), name="gcc@main", ref_of="gcc"),
                              by_name["gcc twin"]]
    data["against"] = {"ref": "main", "commit": "0" * 40, "name": "main"}
    data["counts"]["configurations"] = {name: {"status": "measured"} for name in ("gcc", "gcc@main")}
    data["repetitions"], data["measurements"], truth = rounds, [], {}
    for m, key in zip(rows, keys):
        truth[m["program"], m["technique"], m["input_set"]] = machine.factor(effects, key)
        for simulated, name in names.items():
            data["measurements"].append(dict(copy.deepcopy(m), configuration=name,
                                             values_ns=run.values[simulated, key[0], key[1]]))
    return table.Run("simulated.json", data), truth


class StatedPower(unittest.TestCase):
    """On the simulated machine, with changes of known size: what a cell's stated detectable difference
    promises holds where the change table's verdicts are made."""

    # Cells whose own jitter falls with their time (12 % at the fastest, 2 % at the slowest), so that the
    # cells' figures differ widely and some pass the bar.
    @staticmethod
    def jitter(base):
        return 0.004 + 6.0 / base

    def runs(self, seeds=6):
        """(true factor, the cell's figure at the change table's cut-off, verdict) of every compared row."""
        found = []
        for seed in range(seeds):
            cells = [(f"test{p + 1}", c) for p in range(2) for c in range(15)]
            effects = {key: (1.015, 1.03, 1.06)[i % 5] for i, key in enumerate(cells) if i % 5 < 3}
            run, truth = simulated_change(random.Random(seed), effects, self.jitter)
            analysis = analyse.analyse([run])
            (t,) = analysis.changes
            noise = analysis.table.noise[1]
            self.assertEqual(noise.acted, changes.AGAINST_REF)
            self.assertEqual(t.ref_power.cutoff, changes.ref_cutoff(t.rows))
            figures = noise.figures(t.ref_power.cutoff)
            for r in t.rows:
                key = (r.program, r.technique, r.input_set)
                found.append((truth[key], figures[key], r.verdict))
                self.assertEqual(r.sees, figures[key])  # the figure the row states, which a "same" is weighed against
        return found

    def test_changes_above_a_cells_figure_are_called(self):
        found = self.runs()
        larger = [v for d, f, v in found if d > 1.0 and f is not None and d - 1.0 > f]
        untouched = [v for d, _, v in found if d == 1.0]
        self.assertGreater(len(larger), 30)
        self.assertGreaterEqual(larger.count(paired.SLOWER), 0.8 * len(larger))
        alarms = sum(1 for v in untouched if v in (paired.FASTER, paired.SLOWER))
        self.assertLessEqual(alarms, 0.05 * len(untouched))
        # No "same" on a cell whose own figure is above the bar, though the run's median is within it.
        self.assertFalse([(d, f) for d, f, v in found if v == paired.SAME and (f is None or f > power.LIMIT)])
        self.assertIn(power.TOO_NOISY, [v for _, _, v in found])


if __name__ == "__main__":
    unittest.main()
