"""The signal guard of a run: its handlers, in this process."""
import os
import signal
import unittest

import support  # noqa: F401 (the package on sys.path)
from strbench.measure import interrupt


class Guard(unittest.TestCase):
    """The handlers themselves, in this process."""

    def test_first_signal_stops_the_second_ends(self):
        for signum, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
            with self.subTest(signum.name):
                before = signal.getsignal(signum)
                with self.assertRaises(SystemExit) as ended, interrupt.Guard() as guard:
                    with self.assertRaises(interrupt.Interrupted) as stopped:
                        os.kill(os.getpid(), signum)
                    self.assertEqual((stopped.exception.status, guard.received), (status, signum))
                    os.kill(os.getpid(), signal.SIGINT)  # either signal the second time
                self.assertEqual(ended.exception.code, 130)
                self.assertIs(signal.getsignal(signum), before)

    def test_a_critical_block_is_not_cut(self):
        done = []
        with interrupt.Guard() as guard, self.assertRaises(interrupt.Interrupted):
            with guard.critical():
                os.kill(os.getpid(), signal.SIGTERM)
                done.append("after the signal")
        self.assertEqual(done, ["after the signal"])

    def test_once_settled_the_first_signal_is_only_noted(self):
        with self.assertRaises(SystemExit) as ended, interrupt.Guard() as guard:
            guard.settle()
            with guard.critical():
                os.kill(os.getpid(), signal.SIGINT)
            self.assertEqual(guard.received, signal.SIGINT)
            os.kill(os.getpid(), signal.SIGTERM)
        self.assertEqual(ended.exception.code, 143)

    def test_a_message_that_cannot_be_written_does_not_replace_the_signal(self):
        # After a hang-up, writing to the terminal fails with EIO; to a closed stderr with EBADF.
        def hung_up():
            master, slave = os.openpty()
            os.close(master)
            os.dup2(slave, 2)
            os.close(slave)

        for name, break_stderr in (("hung-up terminal", hung_up), ("closed", lambda: os.close(2))):
            with self.subTest(name):
                saved = os.dup(2)
                try:
                    break_stderr()
                    with self.assertRaises(SystemExit) as ended, interrupt.Guard() as guard:
                        with self.assertRaises(interrupt.Interrupted) as stopped:
                            os.kill(os.getpid(), signal.SIGHUP)
                        os.kill(os.getpid(), signal.SIGHUP)
                finally:
                    os.dup2(saved, 2)
                    os.close(saved)
                self.assertEqual((stopped.exception.status, guard.received, ended.exception.code),
                                 (129, signal.SIGHUP, 129))


if __name__ == "__main__":
    unittest.main()
