"""What a run killed outright leaves carries the PID that made it, and the next run removes it once that
process is gone: REF trees under the build root, the temporary directories of the runs under callgrind,
the temporary files beside the results file; the wine servers it started are stopped. Those of a live
process are kept."""
import json
import os
import subprocess
import tempfile
import unittest
from unittest import mock

import fakes
import support
from strbench import leftovers
from strbench.build import source_ref
from strbench.data import results
from strbench.measure import counts, runner


def dead_pid():
    """The PID of a process that has ended and been reaped."""
    p = subprocess.Popen(["true"])
    p.wait()
    return p.pid


class Names(unittest.TestCase):
    """The names the tool makes are the names its cleaning matches, with the maker's PID."""

    def test_each_maker_tags_what_it_makes(self):
        with tempfile.TemporaryDirectory() as tmp:
            made = []
            real = tempfile.mkstemp

            def mkstemp(*args, **kwargs):
                found = real(*args, **kwargs)
                made.append(os.path.basename(found[1]))
                return found

            path = os.path.join(tmp, "r.json")
            with mock.patch.object(tempfile, "mkstemp", mkstemp):
                results.check_writable(path)
                results.save(support.load("results-twin.json"), path)
            ref = source_ref.Ref("other", None, support.ROOT, "other")
            with mock.patch.object(source_ref, "NOT_SOURCES", {n for n in os.listdir(support.ROOT)}), \
                    source_ref.materialised(ref, tmp, user_files=()) as sources:
                tree = os.path.basename(os.path.dirname(sources))
            with tempfile.TemporaryDirectory(prefix=leftovers.tag(counts.TEMPORARY_PREFIX)) as counting:
                counting = os.path.basename(counting)
            cases = [(made[0], results.TEMPORARY_FILES), (made[1], results.TEMPORARY_FILES),
                     (tree, source_ref.TREES), (counting, counts.TEMPORARY_DIRS)]
            for name, names in cases:
                with self.subTest(name):
                    found = names.fullmatch(name)
                    self.assertTrue(found, name)
                    self.assertEqual(int(found["pid"]), os.getpid())
            for name in ("r.json", "r.json.journal", "against-main-gcc.log", "ref-main-abcd1234",
                         "strbench-callgrind-abcd1234", "ref-main-pidx-abcd1234"):
                with self.subTest(name):
                    self.assertFalse(any(p.fullmatch(name) for p in (results.TEMPORARY_FILES, source_ref.TREES,
                                                                     counts.TEMPORARY_DIRS)))

    def test_callgrind_makes_no_gdbserver_fifos(self):
        self.assertIn("--vgdb=no", counts.command("valgrind", "p", 50, "out"))

    def test_the_pid_of_a_tree_of_a_name_with_dashes(self):
        self.assertEqual(source_ref.TREES.fullmatch("ref-v1-pid2-x-pid345-ab_c1234")["pid"], "345")


@unittest.skipIf(fakes.gcc_missing(), "the gcc preset's tools are not installed")
class NextRun(unittest.TestCase):
    """A run over a FakeBuild, with what two runs left around it: one gone, one alive."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.root = self.tmp.name
        self.temporary = os.path.join(self.root, "system-tmp")  # the system's temporary directory
        os.mkdir(self.temporary)
        patcher = mock.patch.object(tempfile, "tempdir", self.temporary)
        patcher.start()
        self.addCleanup(patcher.stop)
        self.fake = support.FakeBuild(self.root)
        self.dead, self.live = dead_pid(), os.getppid()

    def make(self, directory, name, tree=False, content="x"):
        path = os.path.join(directory, name)
        if tree:
            os.makedirs(os.path.join(path, "src", "build"))
            path = os.path.join(path, "src", "build", "file")
        with open(path, "w", encoding="utf-8") as f:
            f.write(content)

    def test_a_gone_run_s_leftovers_removed_a_live_one_s_kept(self):
        left = {}
        for who, pid in (("dead", self.dead), ("live", self.live)):
            left[who] = [os.path.join(self.root, f"ref-main-pid{pid}-abcd1234"),
                         os.path.join(self.temporary, f"strbench-callgrind-pid{pid}-abcd1234"),
                         os.path.join(self.root, f".results.json.pid{pid}-abcd1234.tmp"),
                         os.path.join(self.root, f"results.json.pid{pid}-abcd1234.check")]
            for path in left[who][:2]:
                self.make(*os.path.split(path), tree=True)
            for path in left[who][2:]:
                self.make(*os.path.split(path))
        untagged = [os.path.join(self.root, "ref-main-abcd1234"), os.path.join(self.root, "against-main-gcc.log"),
                    os.path.join(self.temporary, "strbench-callgrind-abcd1234")]
        for path in untagged:
            self.make(*os.path.split(path))
        ran = fakes.run_on(fakes.Machine(), self.fake, count=fakes.COUNT, repetitions=1)
        self.assertEqual(ran.finished.status, 0, ran.log)
        self.assertIn("a killed run's leftovers: removed 4 temporary tree(s) and file(s)", ran.log)
        for path in left["dead"]:
            self.assertFalse(os.path.exists(path), path)
        for path in left["live"] + untagged:
            self.assertTrue(os.path.exists(path), path)

    def test_the_wine_servers_of_a_gone_run_stopped(self):
        records = {}
        for who, pid in (("dead", self.dead), ("live", self.live)):
            records[who] = f"strbench-wineserver-pid{pid}-abcd1234.json"
            self.make(self.temporary, records[who], content=json.dumps({"WINEPREFIX": f"/{who}/wineprefix",
                                                                        "WINEDEBUG": "-all"}))
        self.make(self.temporary, f"strbench-wineserver-pid{self.dead}-unreadable.json", content="{")
        calls = []
        with mock.patch.object(runner.WineServers, "_call", lambda _, env, action: calls.append((env, action))):
            ran = fakes.run_on(fakes.Machine(), self.fake, count=fakes.COUNT, repetitions=1)
        self.assertEqual(ran.finished.status, 0, ran.log)
        self.assertEqual(calls, [({"WINEPREFIX": "/dead/wineprefix", "WINEDEBUG": "-all"}, "stop")])
        self.assertIn("stopped 1 wine server(s)", ran.log)
        self.assertEqual(os.listdir(self.temporary), [records["live"]])


class WineServers(unittest.TestCase):
    """A server's record lasts from before its start to its stop."""

    class Wine:
        wine = True

        def __init__(self, prefix):
            self.prefix = prefix

        def emulator_env(self):
            return {"WINEPREFIX": self.prefix}

    def test_recorded_while_it_runs(self):
        with tempfile.TemporaryDirectory() as tmp:
            servers = runner.WineServers(records=tmp)
            seen = []

            def call(env, action):
                seen.append((action, env["WINEPREFIX"], sorted(os.listdir(tmp))))

            servers._call = call
            servers.start(self.Wine("/a"))
            servers.start(self.Wine("/a"))
            servers.start(self.Wine("/b"))
            names = sorted(os.listdir(tmp))
            self.assertEqual(len(names), 2)
            with open(os.path.join(tmp, names[0]), encoding="utf-8") as f:
                self.assertIn(json.load(f)["WINEPREFIX"], ("/a", "/b"))
            self.assertEqual([(a, p, len(n)) for a, p, n in seen], [("start", "/a", 1), ("start", "/b", 2)])
            self.assertTrue(all(runner.WineServers.RECORDS.fullmatch(n)["pid"] == str(os.getpid()) for n in names))
            # This run is alive: nothing of it is stale.
            self.assertEqual(runner.WineServers(records=tmp).stop_stale(), [])
            servers.stop()
            self.assertEqual([a for a, *_ in seen], ["start", "start", "stop", "stop"])
            self.assertEqual(os.listdir(tmp), [])


if __name__ == "__main__":
    unittest.main()
