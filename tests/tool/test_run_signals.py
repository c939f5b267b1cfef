"""A signal to the tool while a program runs, through the launcher: the program and its children are
killed, the rounds so far are saved, marked partial, and reported; the exit status names the signal.
Real processes throughout: the tool's own and the fake programs (shell scripts that print recorded
reports)."""
import os
import shlex
import signal
import subprocess
import tempfile
import time
import unittest

import fakes
import support

COUNT, ROWS, BEFORE_ROUNDS = fakes.COUNT, fakes.ROWS, fakes.BEFORE_ROUNDS


def wait_for(condition, process):
    """Waits until condition() holds or the process ends; a guard against a stuck test of 120 s, not a
    measurement."""
    deadline = time.monotonic() + 120
    while not condition() and process.poll() is None and time.monotonic() < deadline:
        time.sleep(0.02)
    return condition()


@unittest.skipIf(fakes.gcc_missing(), "the gcc preset's tools are not installed")
class Interrupted(unittest.TestCase):
    def interrupt(self, fake, signum, args, started):
        """Runs the fake build through the launcher and sends it signum once started() gives what the
        programs wrote; returns (status, stdout, stderr, what started() gave)."""
        p = subprocess.Popen(fake.command("--count", str(COUNT), *args), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
        try:
            self.assertTrue(wait_for(started, p), "the hanging program never started")
            found = started()
            p.send_signal(signum)
            out, err = p.communicate(timeout=120)
        finally:
            if p.poll() is None:
                p.kill()
                p.communicate()
        return p.returncode, out, err, found

    @staticmethod
    def hang(tmp):
        """Shell code that says it runs (its pid in the marker file) and sleeps until killed."""
        marker = shlex.quote(os.path.join(tmp, "running"))
        return f"echo $$ > {marker}.tmp; mv {marker}.tmp {marker}; exec sleep 600"

    @staticmethod
    def marked(fake):
        def started():
            try:
                with open(fake.marker("running"), encoding="utf-8") as f:
                    return int(f.read())
            except FileNotFoundError:
                return None
        return started

    def assertGone(self, pid):
        if not fakes.gone(pid):
            os.kill(pid, signal.SIGKILL)
            self.fail(f"the interrupted program {pid} was left running")

    def test_in_round_two(self):
        for signum, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
            with self.subTest(signum.name), tempfile.TemporaryDirectory() as tmp:
                # test2's run in round 2 hangs until the signal comes.
                fake = support.FakeBuild(tmp, faults={"test2": (BEFORE_ROUNDS + 2, self.hang(tmp))})
                code, out, err, pid = self.interrupt(fake, signum, ["--repetitions", "3"], self.marked(fake))
                self.assertEqual(code, status, err)
                self.assertGone(pid)
                self.assertIn(f"{signum.name}: stopped after 1 of 3 rounds", err)
                data = fake.load()
                self.assertEqual((data["partial"], data["rounds_done"], data["interrupted_by"]),
                                 (True, 1, signum.name))
                self.assertEqual(data["orders"], [["gcc"], ["gcc"]])  # round 2 had started
                # test1 ran in both rounds, test2 and test3 only in the first.
                self.assertEqual({len(v) for v in fakes.values(data, "test1")}, {2})
                self.assertTrue(all(None not in v for v in fakes.values(data, "test1")))
                self.assertEqual({len(v) for v in fakes.values(data, "test2") + fakes.values(data, "test3")}, {1})
                self.assertEqual(data["configurations"][0]["programs"]["test2"]["failures"], [])
                self.assertIn(f"- **partial**: stopped by {signum.name} after 1 of 3 rounds", out)
                self.assertEqual(len(fakes.report_cells(out, "test1")), ROWS["test1"])
                self.assertFalse(any("/" in c for c in fakes.report_cells(out, "test1")
                                     + fakes.report_cells(out, "test3")))

    def test_before_anything_was_measured(self):
        with tempfile.TemporaryDirectory() as tmp:
            fake = support.FakeBuild(tmp, faults={"test1": (1, self.hang(tmp))})
            code, out, err, pid = self.interrupt(fake, signal.SIGINT, ["--repetitions", "2"], self.marked(fake))
            self.assertEqual(code, 130, err)
            self.assertGone(pid)
            self.assertIn("stopped before any program was measured; no results file", err)
            self.assertEqual(out, "")
            self.assertFalse(os.path.exists(fake.results))

    def test_the_running_program_and_its_children_end(self):
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal.Signals(signum).name), tempfile.TemporaryDirectory() as tmp:
                fake = support.FakeBuild(tmp, 'sleep 600 &\necho "$! child" >> "$(dirname "$0")/../../started"\n'
                                         "wait")

                def started():
                    found = support.started_programs(fake.started)
                    return found if len(found) >= 2 else None

                code, out, err, found = self.interrupt(fake, signum, [], started)
                self.assertEqual([p for _, p, _ in found], ["test1", "child"])
                self.assertEqual(code, 128 + signum, err)
                self.assertIn(f"{signal.Signals(signum).name}: stopped", err)
                for pid, program, _ in found:
                    self.assertTrue(fakes.gone(pid), program)
                self.assertFalse(os.path.exists(fake.results))


if __name__ == "__main__":
    unittest.main()
