"""The budget of a run, on a machine of outcomes (fakes.Machine) whose programs have a known start-up:
without --repetitions, a budget too small for 64 rounds of them gets fewer, each of them measured, and
the run says so; the prediction holds the start-up."""
import tempfile
import unittest
from unittest import mock

import fakes
import support
from strbench.measure import design, run

ROWS = fakes.ROWS


@unittest.skipIf(fakes.gcc_missing(), "the gcc preset's tools are not installed")
class Budget(unittest.TestCase):
    STARTUP = 0.05  # seconds of each run besides its lines

    def test_fewer_rounds_where_start_up_fills_the_budget(self):
        with tempfile.TemporaryDirectory() as tmp:
            fake = support.FakeBuild(tmp)
            machine = fakes.Machine(self.STARTUP)
            # 64 rounds of five programs need 16 s of start-up alone.
            ran = fakes.run_on(machine, fake, budget=15)
            self.assertEqual(ran.finished.status, 0, ran.log)
            data = fake.load()
            status, report, err = fakes.main("report", fake.results)
            self.assertEqual(status, 0, err)
        rounds = data["repetitions"]
        self.assertTrue(run.FEWEST_ROUNDS <= rounds < run.ROUNDS, rounds)
        self.assertEqual((data["rounds_done"], data["partial"], len(data["orders"])), (rounds, False, rounds))
        self.assertTrue(all(len(m["values_ns"]) == rounds and None not in m["values_ns"]
                            for m in data["measurements"]))
        self.assertGreaterEqual(data["predicted_seconds"], rounds * len(ROWS) * self.STARTUP)
        # The machine's runs take what the model says: the prediction is what calibration and the rounds
        # took, within the budget.
        self.assertAlmostEqual(data["measurement_seconds"], data["predicted_seconds"], delta=0.11)
        self.assertLessEqual(data["predicted_seconds"], 15)
        note = f"{rounds} rounds instead of {run.ROUNDS}: the programs' start-up"
        self.assertIn(f"strbench: {note}", ran.log)
        self.assertTrue(any(w.startswith(note) for w in data["context"]["warnings"]), data["context"]["warnings"])
        self.assertRegex(ran.log, rf"(?m)^strbench: round {rounds}/{rounds}: ")
        self.assertIn(note, report)  # among the report's notes

    def test_all_the_rounds_where_the_budget_holds_them(self):
        with tempfile.TemporaryDirectory() as tmp:
            fake = support.FakeBuild(tmp)
            ran = fakes.run_on(fakes.Machine(self.STARTUP), fake, budget=40, programs="test2")
            self.assertEqual(ran.finished.status, 0, ran.log)
            data = fake.load()
        self.assertEqual((data["repetitions"], data["rounds_done"]), (run.ROUNDS, run.ROUNDS))
        self.assertNotIn("rounds instead of", ran.log)
        self.assertAlmostEqual(data["measurement_seconds"], data["predicted_seconds"], delta=0.11)
        self.assertLessEqual(data["predicted_seconds"], 40)


@unittest.skipIf(fakes.gcc_missing(), "the gcc preset's tools are not installed")
class Kept(unittest.TestCase):
    """The measuring time within 10 % of --budget either way, or a warning that says why."""

    def run_of(self, startup, **request):
        with tempfile.TemporaryDirectory() as tmp:
            fake = support.FakeBuild(tmp)
            ran = fakes.run_on(fakes.Machine(startup), fake, **request)
            self.assertEqual(ran.finished.status, 0, ran.log)
            status, report, err = fakes.main("report", fake.results)
            self.assertEqual(status, 0, err)
            return fake.load(), ran.log, report

    def test_the_budget_kept_or_the_reason_said(self):
        def slow_calibration(program, call):  # calibration's runs three times as slow as the rounds'
            return 0.018 if call <= fakes.BEFORE_ROUNDS else 0.006

        # why, start-up, request, the warning (None: the budget kept)
        cases = [("the rounds faster than calibration predicted", slow_calibration, dict(budget=20, programs="test2"),
                  None),
                 ("the floor of rounds", 0.05, dict(budget=5), "even the fewest rounds, 32 of one sample each, take "),
                 ("rounds fixed", 0.01, dict(budget=20, repetitions=8, programs="test2"),
                  "--repetitions 8 fixed what the rounds measure")]
        for why, startup, request, warning in cases:
            with self.subTest(why):
                data, log, report = self.run_of(startup, **request)
                budget, measured = request["budget"], data["measurement_seconds"]
                said = [w for w in data["context"]["warnings"] if w.startswith("measured ")]
                if warning is None:
                    self.assertLessEqual(abs(measured - budget), 0.1 * budget, log)
                    self.assertEqual(said, [])
                else:
                    self.assertGreater(abs(measured - budget), 0.1 * budget)
                    self.assertEqual(len(said), 1, data["context"]["warnings"])
                    self.assertIn(f"measured {measured:.0f} s of the --budget of {budget} s", said[0])
                    self.assertIn(warning, said[0])
                    self.assertIn(said[0], support.unfolded(report))

    def test_the_design_is_chosen_for_the_comparisons_the_report_makes(self):
        with mock.patch.object(design, "choose", wraps=design.choose) as choose:
            self.run_of(0.002, budget=10, programs="test2", twin=True)
        self.assertEqual(choose.call_args_list[0].args[5], [("gcc twin", "gcc")])

    def test_the_design_that_ran_is_recorded_and_reported(self):
        data, log, report = self.run_of(0.002, budget=10, programs="test2")
        self.assertEqual(data["design"], {"kind": "alternating short runs", "why": "every configuration starts "
                                          "within 20 ms, so passes cannot pay", "passes": []})
        line = "design: alternating short runs (every configuration starts within 20 ms, so passes cannot pay)"
        self.assertIn(line, support.unfolded(report))
        self.assertIn("strbench: design: alternating short runs", log)


if __name__ == "__main__":
    unittest.main()
