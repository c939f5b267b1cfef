"""The tool's threads and a stop signal: they never take one, their children can, and the main
thread waiting for them runs its handler whatever thread the signal reached. Real threads, signals
and processes, in this process."""
import signal
import threading
import unittest

import support  # noqa: F401 (the package on sys.path)
from strbench import children

# The guard that ends a test that went wrong instead of letting it hang; not a measurement.
GUARD = 60


def blocked(status):
    """The signals a /proc status text lists as blocked (its SigBlk mask)."""
    mask = int(next(line.split()[1] for line in status.splitlines() if line.startswith("SigBlk:")), 16)
    return {s for s in children.SIGNALS if mask >> (s - 1) & 1}


class Stopped(Exception):
    pass


def frames(error):
    """The names of the functions an exception went through."""
    names, tb = [], error.__traceback__
    while tb:
        names.append(tb.tb_frame.f_code.co_name)
        tb = tb.tb_next
    return names


class Masks(unittest.TestCase):
    def test_a_thread_blocks_the_stop_signals_and_its_children_do_not(self):
        seen = {}

        def body():
            with open(f"/proc/self/task/{threading.get_native_id()}/status", encoding="utf-8") as f:
                seen["thread"] = blocked(f.read())
            seen["child"] = blocked(children.run(["cat", "/proc/self/status"], capture_output=True,
                                                 text=True).stdout)
            seen["after"] = set(signal.pthread_sigmask(signal.SIG_BLOCK, [])) & set(children.SIGNALS)

        for name, start, wait in (("start_thread", lambda: children.start_thread(threading.Thread(target=body)),
                                   lambda thread: thread.join(GUARD)),
                                  ("Worker", lambda: children.Worker(body).start(),
                                   lambda worker: children.join([worker]))):
            with self.subTest(name):
                seen.clear()
                wait(start())
                self.assertEqual(seen, {"thread": set(children.SIGNALS), "child": set(),
                                        "after": set(children.SIGNALS)})
                self.assertEqual(set(signal.pthread_sigmask(signal.SIG_BLOCK, [])) & set(children.SIGNALS), set())


class Join(unittest.TestCase):
    def setUp(self):
        self.previous = signal.signal(signal.SIGUSR1, self.handler)
        self.addCleanup(signal.signal, signal.SIGUSR1, self.previous)

    @staticmethod
    def handler(signum, frame):
        raise Stopped()

    def test_a_signal_another_thread_took_stops_the_wait_and_the_worker_is_still_waited_for(self):
        release, finished = threading.Event(), []

        def work():
            release.wait(GUARD)
            finished.append(release.is_set())

        worker = children.Worker(work).start()
        # A thread of no one's, which does not block the signal, takes it while the main thread sleeps in
        # join (the taker runs once the main thread lets go of the interpreter), where Thread.join would
        # sleep on until the worker ends.
        ready = threading.Event()

        def take():
            ready.wait(GUARD)
            signal.pthread_kill(threading.get_ident(), signal.SIGUSR1)

        taker = threading.Thread(target=take)
        taker.start()
        try:
            ready.set()
            children.join([worker])
            self.fail("the handler never ran")
        except Stopped as e:
            self.assertIn("join", frames(e))
        taker.join()
        self.assertEqual(finished, [], "the handler ran only once the worker had ended")
        # Cut short by the handler's exception, the wait still knows that the worker runs.
        threading.Timer(0, release.set).start()
        children.join([worker])
        self.assertEqual(finished, [True])

    def test_a_worker_never_started_is_not_waited_for(self):
        """A worker whose start never came: join passes it by, where waiting for its end would wait for
        ever; the started one beside it is waited for."""
        class Never:
            def wait(self, timeout=None):
                raise AssertionError("join waited for a worker never started")

        ran = []
        unstarted = children.Worker(ran.append, "unstarted")
        unstarted.done = Never()
        started = children.Worker(ran.append, "started").start()
        children.join([unstarted, started])
        self.assertEqual((unstarted.launched, ran), (False, ["started"]))


if __name__ == "__main__":
    unittest.main()
