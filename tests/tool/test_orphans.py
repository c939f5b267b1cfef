"""A SIGKILL of the tool leaves its children running (each in a session of its own): their sessions are
recorded while they run, in a file per tool process in the system's temporary directory, and the next
run or test ends those of a process that is gone, once a process of the session shows, by the variable
the tool puts in its children's environment, that it belongs to that process. Real processes
throughout, every one of them killed at the end whatever the outcome."""
import contextlib
import io
import os
import shlex
import signal
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

import fakes
import support
from strbench import children, leftovers
from strbench.build import workflow

COUNT, BEFORE_ROUNDS = fakes.COUNT, fakes.BEFORE_ROUNDS


def dead_pid():
    """The PID of a process that has ended and been reaped."""
    p = subprocess.Popen(["true"])
    p.wait()
    return p.pid


def kill_group(pid):
    try:
        os.killpg(pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def kill(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def record_name(parent):
    """The name of the record of the tool process parent ("<PID>-<start time>")."""
    return f"strbench-children-pid{parent}.groups"


class Temporary(unittest.TestCase):
    """A temporary folder as the system's temporary directory, for this process and the launcher."""

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.root = tmp.name
        self.temporary = os.path.join(self.root, "system-tmp")
        os.mkdir(self.temporary)
        children.forget()  # this process's own record goes there too
        patcher = mock.patch.object(tempfile, "tempdir", self.temporary)
        patcher.start()
        self.addCleanup(patcher.stop)
        self.addCleanup(children.forget)

    def session(self, env):
        """A process sleeping in a session of its own, its environment env; killed at the test's end."""
        p = subprocess.Popen(["sleep", "600"], env=env, start_new_session=True)
        self.addCleanup(p.wait)
        self.addCleanup(kill_group, p.pid)
        return p

    def write(self, name, text):
        with open(os.path.join(self.temporary, name), "w", encoding="utf-8") as f:
            f.write(text)


@unittest.skipIf(fakes.gcc_missing(), "the gcc preset's tools are not installed")
class KilledLauncher(Temporary):
    """The launcher over a FakeBuild, killed with SIGKILL while test2 hangs in round 1 with a child of its own."""

    def test_the_next_run_ends_the_hanging_program_and_its_child(self):
        marker, child = (shlex.quote(os.path.join(self.root, n)) for n in ("running", "child"))
        hang = f"sleep 600 & echo $! > {child}; echo $$ > {marker}.tmp; mv {marker}.tmp {marker}; wait"
        fake = support.FakeBuild(self.root, faults={"test2": (BEFORE_ROUNDS + 1, hang)})
        p = subprocess.Popen(fake.command("--count", str(COUNT), "--repetitions", "2"), stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True, env=dict(os.environ, TMPDIR=self.temporary))
        self.addCleanup(p.communicate)
        self.addCleanup(kill, p.pid)
        self.assertTrue(support.wait_for(lambda: os.path.exists(fake.marker("running")), p), "test2 never hung")
        pids = []
        for name in ("running", "child"):
            with open(fake.marker(name), encoding="utf-8") as f:
                pids.append(int(f.read()))
            self.addCleanup(kill, pids[-1])
        self.addCleanup(kill_group, pids[0])
        record = os.path.join(self.temporary, record_name(f"{p.pid}-{children.start_time(p.pid)}"))

        def listed():  # the launcher writes it once the program has started: maybe after the marker
            try:
                with open(record, encoding="utf-8") as f:
                    return f.read().splitlines().count(f"+{pids[0]}") == 1
            except FileNotFoundError:
                return False

        self.assertTrue(support.wait_for(listed, p), "the hanging program is not in the launcher's record")
        p.kill()
        self.assertEqual(p.wait(), -signal.SIGKILL)
        self.assertTrue(all(fakes.alive(pid) for pid in pids), "the kill ended the program itself")

        ran = fakes.run_on(fakes.Machine(), fake, count=COUNT, repetitions=1, results=os.path.join(self.root, "n.json"))
        self.assertEqual(ran.finished.status, 0, ran.log)
        self.assertIn("a killed run's leftovers: ended 1 process group(s)", ran.log)
        for pid in pids:
            self.assertTrue(fakes.gone(pid), f"{pid} left running")
        self.assertFalse(os.path.exists(record))


class Records(Temporary):
    """Records that runs left, each listing a sleeping session: only those of a gone run whose processes
    carry its identity are ended."""

    def test_only_a_gone_run_s_own_sessions_ended(self):
        dead, live = dead_pid(), os.getppid()
        gone, alive = f"{dead}-12345", f"{live}-{children.start_time(live)}"
        reused = f"{live}-1"  # the PID now another process's
        # why: (the record's tool process, PARENT of the session's process or None, the record's lines
        # beyond "+SESSION", whether the session is ended, whether the record stays)
        cases = {"a gone run's": (gone, gone, "", True, False),
                 "a live run's": (alive, alive, "", False, True),
                 "of a process whose PID another took": (reused, reused, "", True, False),
                 "without the variable": (f"{dead}-1", None, "", False, False),
                 "carrying another run's": (f"{dead}-2", alive, "", False, False),
                 "ended by its run (-SESSION)": (f"{dead}-3", f"{dead}-3", "-{}\n", False, False)}
        sessions = {}
        for why, (parent, carried, more, _, _) in cases.items():
            env = {k: v for k, v in os.environ.items() if k != children.PARENT}
            if carried:
                env[children.PARENT] = carried
            sessions[why] = self.session(env)
            self.write(record_name(parent), f"+{sessions[why].pid}\n" + more.format(sessions[why].pid))
        fake = support.FakeBuild(self.root)
        ran = fakes.run_on(fakes.Machine(), fake, count=COUNT, repetitions=1)
        self.assertEqual(ran.finished.status, 0, ran.log)
        self.assertIn("a killed run's leftovers: ended 2 process group(s)", ran.log)
        for why, (parent, _, _, ended, kept) in cases.items():
            with self.subTest(why):
                self.assertEqual(fakes.gone(sessions[why].pid) if ended else fakes.alive(sessions[why].pid), True)
                self.assertEqual(os.path.exists(os.path.join(self.temporary, record_name(parent))), kept)

    def test_the_test_command_ends_them_first(self):
        gone = f"{dead_pid()}-12345"
        session = self.session(dict(os.environ, **{children.PARENT: gone}))
        self.write(record_name(gone), f"+{session.pid}\n")
        # A tree of a test that the killed test run ran: its PID is gone.
        os.makedirs(os.path.join(self.temporary, f"{leftovers.TEST_PREFIX}pid{dead_pid()}-abc", "build"))
        err = io.StringIO()
        with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(err):
            self.assertEqual(workflow.test([], {}), 0)
        self.assertIn("a killed run's leftovers: ended 1 process group(s), removed 1 temporary tree(s)",
                      err.getvalue())
        self.assertTrue(fakes.gone(session.pid))
        self.assertEqual(os.listdir(self.temporary), [])

    def test_its_own_session_left_alone(self):
        """A test run that a SIGKILLed strbench test left running carries that strbench's identity, and
        so does this process's session: it is not ended, and its record stays for a later run."""
        gone = f"{dead_pid()}-12345"
        p = subprocess.Popen(["sleep", "600"], env=dict(os.environ, **{children.PARENT: gone}))
        self.addCleanup(p.wait)
        self.addCleanup(kill, p.pid)
        self.write(record_name(gone), f"+{os.getsid(0)}\n")
        with mock.patch.object(children, "kill") as killed:
            self.assertEqual(children.end_stale(), [])
        killed.assert_not_called()
        self.assertEqual(os.listdir(self.temporary), [record_name(gone)])


def clean_environment(**more):
    """os.environ without the marks of any tool process above this test (it may run under strbench test)."""
    marks = (children.PARENT, children.ANCESTORS, children.RECORD_PATHS)
    return dict({k: v for k, v in os.environ.items() if k not in marks}, **more)


# A tool process: starts the command given as its arguments through children.start and sleeps.
TOOL = ("import sys, time\n"
        f"sys.path.insert(0, {os.path.join(support.ROOT, 'tools')!r})\n"
        "from strbench import children\n"
        "children.start(sys.argv[1:])\n"
        "time.sleep(600)\n")


class Sessions(Temporary):
    def wait_for_file(self, path, process):
        self.assertTrue(support.wait_for(lambda: os.path.exists(path), process), f"{path} never written")
        with open(path, encoding="utf-8") as f:
            pids = [int(n) for n in f.read().split()]
        for pid in pids:
            self.addCleanup(kill, pid)
            self.addCleanup(kill_group, pid)
        return pids

    def test_each_group_of_a_session_counted(self):
        # A session of two process groups, the second one's leader started by the first.
        gone = f"{dead_pid()}-12345"
        marker = os.path.join(self.root, "pids")
        script = ("import os, subprocess, sys, time\n"
                  "c = subprocess.Popen(['sleep', '600'], process_group=0)\n"
                  "open(sys.argv[1] + '.tmp', 'w').write(f'{os.getpid()} {c.pid}')\n"
                  "os.rename(sys.argv[1] + '.tmp', sys.argv[1])\n"
                  "time.sleep(600)\n")
        p = subprocess.Popen([sys.executable, "-c", script, marker], start_new_session=True,
                             env=clean_environment(**{children.PARENT: gone}))
        self.addCleanup(p.wait)
        pids = self.wait_for_file(marker, p)
        self.write(record_name(gone), f"+{p.pid}\n")
        self.assertEqual(sorted(children.end_stale()), sorted(pids))
        self.assertTrue(all(fakes.gone(pid) for pid in pids))

    def test_a_nested_run_s_children_ended_with_the_killed_one_above(self):
        # The killed tool process starts a nested one (as ctest starts a test that runs strbench),
        # which starts a child in a session of its own: that child is in the record of the one above.
        marker = os.path.join(self.root, "nested")
        nested = ("import os, sys, time\n"
                  f"sys.path.insert(0, {os.path.join(support.ROOT, 'tools')!r})\n"
                  "from strbench import children\n"
                  "c = children.start(['sleep', '600'])\n"
                  "open(sys.argv[1] + '.tmp', 'w').write(f'{os.getpid()} {c.pid}')\n"
                  "os.rename(sys.argv[1] + '.tmp', sys.argv[1])\n"
                  "time.sleep(600)\n")
        top = subprocess.Popen([sys.executable, "-c", TOOL, sys.executable, "-c", nested, marker],
                               env=clean_environment(TMPDIR=self.temporary))
        self.addCleanup(p_wait, top)
        self.addCleanup(kill, top.pid)
        pids = self.wait_for_file(marker, top)
        top.kill()
        top.wait()
        self.assertTrue(all(fakes.alive(pid) for pid in pids))
        ended = children.end_stale()
        self.assertEqual(len(ended), 2, ended)  # the nested run's session and its child's
        for pid in pids:
            self.assertTrue(fakes.gone(pid), f"{pid} left running")
        self.assertEqual(os.listdir(self.temporary), [])


class TestTrees(unittest.TestCase):
    def test_the_tests_trees_carry_their_pid(self):
        # support names them: a run after a killed test run finds the trees of gone tests by their name.
        with tempfile.TemporaryDirectory() as tree:
            found = leftovers.test_trees().fullmatch(os.path.basename(tree))
            self.assertIsNotNone(found, tree)
            self.assertEqual(int(found["pid"]), os.getpid())


def p_wait(process):
    process.wait()


class Recording(Temporary):
    """This process's record: its children's sessions while they run, each child carrying its identity."""

    def record(self):
        path = os.path.join(self.temporary, record_name(children.identity()))
        with open(path, encoding="utf-8") as f:
            return f.read()

    def test_a_child_recorded_while_it_runs(self):
        for why, env in (("inherited", None), ("given", {"PATH": os.environ["PATH"]})):
            with self.subTest(why):
                p = children.start(["sleep", "600"], env=env)
                try:
                    self.assertIn(f"+{p.pid}\n", self.record())
                    # Until the child has exec'ed, /proc shows the environment it was forked with.
                    token = f"{children.PARENT}={children.identity()}"
                    self.assertTrue(support.wait_for(lambda: support.carrying(token) == [p.pid], p))
                finally:
                    children.end(p)
                self.assertTrue(self.record().endswith(f"+{p.pid}\n-{p.pid}\n"))
        children.forget()
        self.assertEqual(os.listdir(self.temporary), [])

    def test_appended_and_emptied_once_nothing_runs(self):
        class Popen:
            pids = iter(range(1 << 22, 1 << 23))

            def __init__(self, *args, **options):
                self.pid, self.returncode = next(self.pids), 0

        with mock.patch.object(children, "COMPACT", 100):
            for _ in range(50):
                children.end(children.start(["x"], popen=Popen))
            sizes = []
            outer = children.start(["x"], popen=Popen)  # one runs throughout: nothing is emptied
            for _ in range(50):
                children.end(children.start(["x"], popen=Popen))
                sizes.append(len(self.record()))
            self.assertEqual(sizes, sorted(set(sizes)))  # only appended while one runs
            self.assertEqual(self.record().count(f"+{outer.pid}\n"), 1)
            children.end(outer)
        self.assertEqual(self.record(), "")


if __name__ == "__main__":
    unittest.main()
