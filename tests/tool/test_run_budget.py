"""The budget of a run, on a machine of outcomes (fakes.Machine) whose programs have a known start-up:
without --repetitions, a budget too small for 64 rounds of them gets fewer, each of them measured, and
the run says so; the prediction holds the start-up."""
import tempfile
import unittest

import fakes
import support
from strbench.measure import run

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


if __name__ == "__main__":
    unittest.main()
