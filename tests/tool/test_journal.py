"""A run killed outright (SIGKILL, which no handler sees) loses at most the round it was in: the rounds
go to a journal beside the results file as they end, and a later report or run recovers them into the
results file, marked partial. Once through the launcher with real processes, killed for real; then on a
machine of outcomes (fakes.Machine) and on journals written here."""
import errno
import json
import os
import shlex
import signal
import subprocess
import tempfile
import unittest
from unittest import mock

import fakes
import support
from strbench import children
from strbench.data import journal, results

COUNT, ROWS, BEFORE_ROUNDS = fakes.COUNT, fakes.ROWS, fakes.BEFORE_ROUNDS


def hang(tmp):
    """Shell code that says it runs (its pid in the marker file) and sleeps until killed."""
    marker = shlex.quote(os.path.join(tmp, "running"))
    return f"echo $$ > {marker}.tmp; mv {marker}.tmp {marker}; exec sleep 600"


def end(pid):
    """Ends a hanging fake program and its group (a session of its own), if it is still there."""
    try:
        os.killpg(pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def check_recovered(test, data, rounds, repetitions):
    """The results of a run killed in round rounds + 1: the complete rounds only, marked partial."""
    test.assertEqual((data["partial"], data["recovered"], data["rounds_done"], data["repetitions"]),
                     (True, True, rounds, repetitions))
    test.assertEqual(data["orders"], [["gcc"]] * rounds)
    for program in ("test1", "test2", "test3"):
        found = fakes.values(data, program)
        test.assertEqual(len(found), ROWS[program])
        test.assertTrue(all(len(v) == rounds and None not in v for v in found), program)


@unittest.skipIf(fakes.gcc_missing(), "the gcc preset's tools are not installed")
class Killed(unittest.TestCase):
    """The launcher over a FakeBuild, killed with SIGKILL while test2 hangs in round 3 of 5."""

    def kill_in_round_three(self, tmp):
        fake = support.FakeBuild(tmp, faults={"test2": (BEFORE_ROUNDS + 3, hang(tmp))})
        p = subprocess.Popen(fake.command("--count", str(COUNT), "--repetitions", "5"), stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True)
        hanging = None
        try:
            self.assertTrue(support.wait_for(lambda: os.path.exists(fake.marker("running")), p), "test2 never hung")
            with open(fake.marker("running"), encoding="utf-8") as f:
                hanging = int(f.read())
            p.kill()
            err = p.communicate(timeout=120)[1]
        finally:
            if p.poll() is None:
                p.kill()
                p.communicate()
            if hanging:
                end(hanging)
        self.assertEqual(p.returncode, -signal.SIGKILL, err)
        self.assertFalse(os.path.exists(fake.results))
        self.assertTrue(os.path.exists(journal.path_of(fake.results)))
        return fake

    def test_a_report_recovers_the_rounds(self):
        with tempfile.TemporaryDirectory() as tmp:
            fake = self.kill_in_round_three(tmp)
            status, out, err = fakes.main("report", fake.results)
            self.assertEqual(status, 0, err)
            self.assertIn("recovered 2 of 5 rounds of a killed run", err)
            self.assertIn("- **partial**: killed after 2 of 5 rounds, before it saved", out)
            self.assertIn("**partial run**: 2 of 5 rounds", out)
            self.assertEqual(len(fakes.report_cells(out, "test1")), ROWS["test1"])
            check_recovered(self, fake.load(), 2, 5)
            self.assertFalse(os.path.exists(journal.path_of(fake.results)))
            # Recovered once: the next report reads the file as it is.
            again = fakes.main("report", fake.results)
            self.assertEqual(again[:2], (0, out))
            self.assertNotIn("recovered", again[2])

    def test_the_next_run_recovers_the_rounds(self):
        with tempfile.TemporaryDirectory() as tmp:
            fake = self.kill_in_round_three(tmp)
            other = os.path.join(tmp, "next.json")
            machine = fakes.Machine()
            ran = fakes.run_on(machine, fake, count=COUNT, repetitions=1, results=other)
            self.assertEqual(ran.finished.status, 0, ran.log)
            self.assertIn(f"recovered 2 of 5 rounds of a killed run from its journal into {fake.results}", ran.log)
            check_recovered(self, fake.load(), 2, 5)
            self.assertEqual(sorted(n for n in os.listdir(tmp) if n.endswith((".json", ".journal"))),
                             ["next.json", "results.json"])


@unittest.skipIf(fakes.gcc_missing(), "the gcc preset's tools are not installed")
class EndedWithoutSaving(unittest.TestCase):
    """In this process: the run ends in round 3 of 4 without saving (a second signal's SystemExit), as a
    kill would; its journal holds rounds 1 and 2."""

    def test_the_journal_holds_the_rounds_before(self):
        with tempfile.TemporaryDirectory() as tmp:
            fake = support.FakeBuild(tmp)
            machine = fakes.Machine(faults={("test2", BEFORE_ROUNDS + 3): SystemExit(137)})
            with self.assertRaises(SystemExit):
                fakes.run_on(machine, fake, count=COUNT, repetitions=4)
            self.assertFalse(os.path.exists(fake.results))
            status, out, err = fakes.main("report", fake.results)
            self.assertEqual(status, 0, err)
            check_recovered(self, fake.load(), 2, 4)

    def test_a_fresh_clone_journals_from_the_first_round(self):
        """A fresh clone has no results folder: the run makes it before the rounds, so that a run ended in
        round 2 leaves round 1 in the journal."""
        with tempfile.TemporaryDirectory() as tmp:
            fake = support.FakeBuild(tmp)
            fake.results = os.path.join(tmp, "results", "strbench-host.json")
            machine = fakes.Machine(faults={("test2", BEFORE_ROUNDS + 2): SystemExit(137)})
            with self.assertRaises(SystemExit):
                fakes.run_on(machine, fake, count=COUNT, repetitions=4)
            journaled = journal.path_of(fake.results)
            self.assertEqual(os.listdir(os.path.dirname(fake.results)), [os.path.basename(journaled)])
            status, out, report_err = fakes.main("report", fake.results)
            self.assertEqual(status, 0, report_err)
            check_recovered(self, fake.load(), 1, 4)

    def test_a_saved_run_leaves_no_journal(self):
        for why, faults, status in (("complete", {}, 0), ("a failed run", {("test2", BEFORE_ROUNDS + 1):
                                                                          {"returncode": 3}}, 1)):
            with self.subTest(why), tempfile.TemporaryDirectory() as tmp:
                fake = support.FakeBuild(tmp)
                ran = fakes.run_on(fakes.Machine(faults=faults), fake, count=COUNT, repetitions=3)
                self.assertEqual(ran.finished.status, status, ran.log)
                self.assertEqual(sorted(os.listdir(tmp)), ["gcc", "results.json"])
                self.assertNotIn("recovered", fake.load())

    def test_results_that_cannot_be_written_stay_in_the_journal(self):
        with tempfile.TemporaryDirectory() as tmp:
            fake = support.FakeBuild(tmp)
            with mock.patch.object(results.Results, "save", side_effect=results.ResultsError("disk full")):
                ran = fakes.run_on(fakes.Machine(), fake, count=COUNT, repetitions=3)
            self.assertEqual(ran.finished.status, 1, ran.log)
            self.assertIn(f"the rounds stay in {journal.path_of(fake.results)}, which a later run or report recovers",
                          ran.log)
            status, out, err = fakes.main("report", fake.results)
            self.assertEqual(status, 0, err)
            data = fake.load()
            self.assertEqual((data["partial"], data["recovered"], data["rounds_done"]), (False, True, 3))
            self.assertIn("- **recovered**: killed after its last round", out)


@unittest.skipIf(fakes.gcc_missing(), "gcc's tools are not installed")
class DiskFills(unittest.TestCase):
    """The disk of the results fills during round 3 of 5: the journal's append fails, then the results
    file's write. Every round measured is kept, and nothing says the run was killed."""

    ROUNDS = 5

    def run_filling(self, tmp, writable_elsewhere):
        fake = support.FakeBuild(os.path.join(tmp, "full"))
        elsewhere = os.path.join(tmp, "elsewhere")
        os.makedirs(elsewhere)
        real_add, real_save = journal.Journal.add_round, results.save
        full = OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))

        def add_round(self, data, repetition, seconds=None):
            if repetition >= 2:
                raise full
            return real_add(self, data, repetition, seconds)

        def save(data, path):
            if not (writable_elsewhere and path.startswith(elsewhere)):
                raise results.ResultsError(f"{path}: cannot write the results: {full.strerror}")
            return real_save(data, path)

        with mock.patch.object(journal.Journal, "add_round", add_round), mock.patch.object(results, "save", save), \
                mock.patch.object(tempfile, "tempdir", elsewhere), mock.patch.dict(os.environ, HOME=elsewhere):
            ran = fakes.run_on(fakes.Machine(), fake, count=COUNT, repetitions=self.ROUNDS)
            children.forget()  # this process's record of its children, made in that temporary directory
        self.assertEqual(ran.finished.status, 1, ran.log)
        self.assertIn("cannot append to the journal (No space left on device); a kill from now on loses the rounds "
                      "after round 2", ran.log)
        self.assertFalse(os.path.exists(journal.path_of(fake.results)), "a journal of 2 rounds stays")
        return fake, elsewhere, ran

    def check_complete(self, data):
        self.assertFalse(data.get("partial"))
        self.assertNotIn("recovered", data)
        for program in ("test1", "test2", "test3"):
            found = fakes.values(data, program)
            self.assertEqual(len(found), ROWS[program])
            self.assertTrue(all(len(v) == self.ROUNDS and None not in v for v in found), program)

    def test_the_results_written_elsewhere(self):
        with tempfile.TemporaryDirectory() as tmp:
            fake, elsewhere, ran = self.run_filling(tmp, writable_elsewhere=True)
            rescued = os.path.join(elsewhere, f"results.rescued-{os.getpid()}.json")
            self.assertIn(f"No space left on device; the results are written to {rescued} instead", ran.log)
            self.assertEqual(ran.finished.path, rescued)
            with open(rescued, encoding="utf-8") as f:
                self.check_complete(json.load(f))
            status, out, err = fakes.main("report", rescued)
            self.assertEqual(status, 0, err)
            self.assertNotIn("killed", out)

    def test_the_results_on_standard_error_where_nothing_can_be_written(self):
        with tempfile.TemporaryDirectory() as tmp:
            fake, elsewhere, ran = self.run_filling(tmp, writable_elsewhere=False)
            lines = ran.log.splitlines()
            start = next(i for i, line in enumerate(lines) if "the results follow as one JSON line" in line)
            self.assertEqual(lines[start + 2], "strbench: the results end")
            self.check_complete(json.loads(lines[start + 1]))
            self.assertIn("stopped at round 2 of 5; removed", ran.log)
            self.assertEqual([n for n in os.listdir(elsewhere) if n.endswith(".json")], [])
            # Saved as a file, the line is a results file that report reads.
            saved = os.path.join(tmp, "saved.json")
            with open(saved, "w", encoding="utf-8") as f:
                f.write(lines[start + 1])
            status, out, err = fakes.main("report", saved)
            self.assertEqual(status, 0, err)
            self.assertNotIn("killed", out)


class Journal(unittest.TestCase):
    """Journals written here: what is recovered from them, and when."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.path = os.path.join(self.tmp.name, "r.json")
        self.logged = []

    @staticmethod
    def start_data(repetitions):
        data = results.new({"host": "h"}, [], {"p": 10}, repetitions)
        data["configurations"] = [{"name": "a", "programs": {}}]
        return data

    def write(self, rounds, repetitions=None):
        """A closed journal of rounds rounds, each with one value; returns the Journal."""
        data = self.start_data(repetitions or rounds)
        written = journal.Journal.start(self.path, json.loads(json.dumps(data)))
        recorder = results.Recorder(data)
        for r in range(rounds):
            recorder.round_order(r, ["a"])
            data["configurations"][0]["programs"].setdefault("p", {"heading": "h", "note": None, "input_sets": 1,
                                                                   "techniques": ["t"], "failures": []})
            if r == 1:
                recorder.fail("a", "p", r, "exit status 3")
            m = data["measurements"] or [{"configuration": "a", "program": "p", "technique": "t", "input_set": 0,
                                          "values_ns": [None] * data["repetitions"]}]
            data["measurements"] = m
            if r != 1:
                m[0]["values_ns"][r] = float(r + 1)
            written.add_round(data, r, seconds=r + 0.5)
        written.close()
        return written

    def recover(self):
        return journal.recover(journal.path_of(self.path), self.logged.append)

    def test_a_journal_whose_write_failed_closes_without_a_fault(self):
        written = journal.Journal.start(self.path, json.loads(json.dumps(self.start_data(2))))
        real = written._file
        self.addCleanup(real.close)

        class Full:  # a full disk: what the failed write left in the buffer cannot be flushed at the close
            closed = False

            def close(self):
                raise OSError(28, "No space left on device")

        written._file = Full()
        written.close()  # the run goes on without its journal
        # What it held before stays for recovery, and the run's end still removes it once the results are saved.
        with open(written.path, encoding="utf-8") as f:
            self.assertEqual(json.loads(f.readline())["format"], journal.FORMAT)
        written.remove()
        self.assertFalse(os.path.exists(written.path))

    def test_the_rounds_recovered(self):
        self.write(3, repetitions=8)
        self.assertEqual(self.recover(), self.path)
        data = results.Results.load(self.path)
        self.assertEqual((data.partial, data.recovered, data.rounds_done, data.measurement_seconds),
                         (True, True, 3, 2.5))
        self.assertEqual([m.values_ns for m in data.measurements], [(1.0, None, 3.0)])
        self.assertEqual([(f.repetition, f.message) for f in data.failures()], [(1, "exit status 3")])
        self.assertEqual(data.orders, [["a"]] * 3)
        self.assertEqual(os.listdir(self.tmp.name), ["r.json"])

    def test_a_line_cut_by_the_kill_is_left_out(self):
        self.write(3, repetitions=8)
        with open(journal.path_of(self.path), "rb+") as f:
            f.truncate(os.path.getsize(journal.path_of(self.path)) - 7)
        self.recover()
        self.assertEqual(results.Results.load(self.path).rounds_done, 2)

    def test_what_is_not_recovered(self):
        cases = [("held by a live run", None), ("no complete round", "removed"),
                 ("older than its results file", "stale"), ("not a journal", "kept")]
        for why, outcome in cases:
            with self.subTest(why):
                for name in os.listdir(self.tmp.name):
                    os.remove(os.path.join(self.tmp.name, name))
                data = self.start_data(4)
                if why == "held by a live run":
                    held = journal.Journal.start(self.path, data)
                    self.addCleanup(held.close)
                elif why == "no complete round":
                    journal.Journal.start(self.path, data).close()
                elif why == "older than its results file":
                    self.write(2, repetitions=4)
                    with open(self.path, "w", encoding="utf-8") as f:
                        f.write("saved\n")
                    os.utime(journal.path_of(self.path), (0, 0))
                else:
                    with open(journal.path_of(self.path), "w", encoding="utf-8") as f:
                        f.write("{}\n")
                self.assertIsNone(self.recover())
                left = os.path.exists(journal.path_of(self.path))
                self.assertEqual(left, outcome in (None, "kept"))
                if outcome == "stale":
                    with open(self.path, encoding="utf-8") as f:
                        self.assertEqual(f.read(), "saved\n")
                else:
                    self.assertFalse(os.path.exists(self.path))
                if why == "held by a live run":
                    held.close()
                    self.assertEqual(self.recover(), None)  # no round: removed once it is free
                    self.assertFalse(os.path.exists(journal.path_of(self.path)))

    def test_a_round_costs_the_same_however_many_came_before(self):
        self.write(2000)
        with open(journal.path_of(self.path), encoding="utf-8") as f:
            lines = f.read().splitlines()[1:]
        self.assertEqual(len(lines), 2000)
        # Each line holds its round alone: the same size but for the round's number and values.
        self.assertLess(max(map(len, lines[2:])) - min(map(len, lines[2:])), 20)
        self.recover()
        self.assertEqual(len(results.Results.load(self.path).measurements[0].values_ns), 2000)

    def test_older_results_files_load_as_not_recovered(self):
        for name in ("results-hostA.json", "results-twin.json", support.DEFAULT_TEST4):
            with self.subTest(name):
                self.assertFalse(results.Results.load(support.path(name)).recovered)


if __name__ == "__main__":
    unittest.main()
