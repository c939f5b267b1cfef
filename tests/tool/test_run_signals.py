"""A signal to the tool while a program runs, through the launcher: the program and its children are
killed, the rounds so far are saved, marked partial, and reported; the exit status names the signal.
Real processes throughout: the tool's own and the fake programs (shell scripts that print recorded
reports)."""
import glob
import os
import select
import shlex
import shutil
import signal
import subprocess
import tempfile
import threading
import unittest

import fakes
import support

COUNT, ROWS, BEFORE_ROUNDS = fakes.COUNT, fakes.ROWS, fakes.BEFORE_ROUNDS


@unittest.skipIf(fakes.gcc_missing(), "the gcc preset's tools are not installed")
class Interrupted(unittest.TestCase):
    def interrupt(self, fake, signum, args, started):
        """Runs the fake build through the launcher and sends it signum once started() gives what the
        programs wrote; returns (status, stdout, stderr, what started() gave)."""
        p = subprocess.Popen(fake.command("--count", str(COUNT), *args), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
        try:
            self.assertTrue(support.wait_for(started, p), "the hanging program never started")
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

    def test_a_hang_up_stays_a_hang_up(self):
        # The terminal goes away (its master side closed: writing to it fails with EIO), then SIGHUP.
        with tempfile.TemporaryDirectory() as tmp:
            fake = support.FakeBuild(tmp, faults={"test2": (BEFORE_ROUNDS + 2, self.hang(tmp))})
            master, slave = os.openpty()
            p = subprocess.Popen(fake.command("--count", str(COUNT), "--repetitions", "3"), stdin=subprocess.DEVNULL,
                                 stdout=slave, stderr=slave)
            os.close(slave)
            stop = threading.Event()

            def drain():  # the terminal shows what the tool writes, so that it never blocks on a full one
                while not stop.is_set():
                    if select.select([master], [], [], 0.1)[0]:
                        try:
                            os.read(master, 65536)
                        except OSError:
                            return

            reader = threading.Thread(target=drain)
            reader.start()
            try:
                self.assertTrue(support.wait_for(self.marked(fake), p), "the hanging program never started")
                pid = self.marked(fake)()
                stop.set()
                reader.join()
                os.close(master)
                master = None
                p.send_signal(signal.SIGHUP)
                p.wait(timeout=120)
            finally:
                stop.set()
                reader.join()
                if master is not None:
                    os.close(master)
                if p.poll() is None:
                    p.kill()
                    p.wait()
            self.assertEqual(p.returncode, 129)
            self.assertGone(pid)
            data = fake.load()
            self.assertEqual((data["partial"], data["rounds_done"], data["interrupted_by"], data.get("error")),
                             (True, 1, "SIGHUP", None))


FAKE_CMAKE = """#!/bin/sh
# cmake as the tool calls it: configures a tree that holds the fake build's configuration record and
# builds it at once, or hangs, with a child, in the step that $STRBENCH_HANG names.
hang() {
    sleep 600 &
    echo "$$ $! hanging" >> "$STRBENCH_FAKE_LOG"
    wait
}
case "$1" in
--workflow) hang ;;
--build) [ "$STRBENCH_HANG" = build ] && hang ;;
--preset)
    if [ -f strbench-ref ]; then [ "$STRBENCH_HANG" = ref ] && hang; fi
    [ "$STRBENCH_HANG" = configure ] && hang
    dir=${4:-build/$2}
    mkdir -p "$dir" && cp "$STRBENCH_FAKE_CONFIG" "$dir/strbench-config.json" ;;
esac
exit 0
"""


@unittest.skipIf(fakes.gcc_missing(), "the gcc preset's tools are not installed")
class EveryPhase(unittest.TestCase):
    """SIGTERM to the tool's process alone, not to its group, in each phase, while a child of the
    tool's (a fake cmake, valgrind's verbose run, a program) hangs with a child of its own: the tool
    ends with 143 and none of its processes is left (each carries a token in its environment)."""

    def run_phase(self, tmp, hang, args, faults=None):
        fake = support.FakeBuild(os.path.join(tmp, "fake"), faults=faults)
        tools = os.path.join(tmp, "tools")
        os.makedirs(tools)
        for name, text in (("cmake", FAKE_CMAKE), ("valgrind", "#!/bin/sh\necho valgrind-3.fake\n")):
            with open(os.path.join(tools, name), "w", encoding="utf-8") as f:
                f.write(text)
            os.chmod(os.path.join(tools, name), 0o755)
        log = os.path.join(tmp, "log")
        token = f"STRBENCH_PHASE_TEST={os.getpid()}-{hang}"
        self.addCleanup(lambda: [os.kill(pid, signal.SIGKILL) for pid in support.carrying(token)])
        env = dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"], STRBENCH_FAKE_LOG=log,
                   STRBENCH_FAKE_CONFIG=os.path.join(fake.root, "gcc", "strbench-config.json"), STRBENCH_HANG=hang,
                   STRBENCH_PHASE_TEST=token.split("=", 1)[1])
        p = subprocess.Popen([support.LAUNCHER, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=env)

        def hanging():
            try:
                with open(log, encoding="utf-8") as f:
                    return any(line.endswith(" hanging\n") for line in f)
            except FileNotFoundError:
                return False

        try:
            self.assertTrue(support.wait_for(hanging, p), "nothing hangs")
            p.send_signal(signal.SIGTERM)
            _, err = p.communicate(timeout=120)
        finally:
            if p.poll() is None:
                p.kill()
                p.communicate()
        self.assertEqual(p.returncode, 143, err)
        left = [pid for pid in support.carrying(token) if not fakes.gone(pid)]
        self.assertEqual(left, [], f"left running after the tool: {left}")
        self.assertEqual(glob.glob(os.path.join(tmp, "build", "ref-*")), [])  # REF's sources removed

    def test_no_child_outlives_the_tool(self):
        hang = 'sleep 600 & echo "$$ $! hanging" >> "$STRBENCH_FAKE_LOG"; wait'
        run = ["run", "--presets", "gcc", "--twin", "off", "--count", str(COUNT), "--repetitions", "2"]
        cases = [("configure", [], None), ("build", [], None),
                 ("counting", ["--counts", "on"], {"test1": (1, hang)}),
                 ("calibration", ["--counts", "off"], {"test1": (1, hang)}),
                 ("rounds", ["--counts", "off"], {"test1": (BEFORE_ROUNDS + 1, hang)}),
                 ("ref", ["--counts", "off", "--against", "REF"], None)]
        for phase, extra, faults in cases:
            with self.subTest(phase), tempfile.TemporaryDirectory() as tmp:
                ref = os.path.join(tmp, "ref")
                os.makedirs(ref)
                shutil.copy(os.path.join(support.ROOT, "CMakePresets.json"), ref)
                for name in ("CMakeLists.txt", "strbench-ref"):
                    open(os.path.join(ref, name), "w", encoding="utf-8").close()
                args = run + ["--build-root", os.path.join(tmp, "build"), "--results", os.path.join(tmp, "r.json")]
                self.run_phase(tmp, phase, args + [ref if a == "REF" else a for a in extra], faults)
        # Not gcc's tree where clang is there: `./strbench test` holds the lock of the tree it tests (gcc's,
        # whose tests these are), and a second `test` of that tree is refused at once.
        preset = "gcc" if fakes.clang_missing() else "clang"
        with self.subTest("test"), tempfile.TemporaryDirectory() as tmp:
            self.run_phase(tmp, "test", ["test", "--presets", preset])


if __name__ == "__main__":
    unittest.main()
