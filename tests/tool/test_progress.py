"""Progress lines, on a fake clock."""
import io
import unittest

import support  # noqa: F401 (the package on sys.path)
from strbench.measure.progress import Progress


class Clock:
    def __init__(self):
        self.now = 0.0

    def __call__(self):
        return self.now


def measuring(terminal):
    """Two rounds of two runs predicted at 10 s each, the first taking 20 s (the machine runs at half
    speed). Returns the stream and the progress object."""
    clock, stream = Clock(), io.StringIO()
    progress = Progress(stream, terminal, clock)
    progress.start("measuring", [10.0] * 4, rounds=2)
    progress.step("gcc test1")
    for now in (2.0, 3.0, 6.0, 12.0, 20.0):
        clock.now = now
        progress.update()
    progress.done()
    progress.step("gcc test2")
    clock.now = 21.0
    progress.message("gcc test2 round 1: exit status 3")
    return stream, progress


class Lines(unittest.TestCase):
    def test_pipe_gets_plain_lines_every_few_seconds_at_most(self):
        stream, progress = measuring(terminal=False)
        self.assertEqual(stream.getvalue().splitlines(), [
            "strbench: measuring, round 1/2, 0/4 runs, about 40 s left",
            "strbench: measuring, round 1/2, 0/4 runs, gcc test1, about 34 s left",
            # A run that overruns its prediction counts as done: the three left, 30 s.
            "strbench: measuring, round 1/2, 0/4 runs, gcc test1, about 30 s left",
            "strbench: measuring, round 1/2, 0/4 runs, gcc test1, about 30 s left",
            "strbench: gcc test2 round 1: exit status 3",
        ])
        self.assertNotIn("\r", stream.getvalue())

    def test_terminal_gets_one_updating_line(self):
        stream, progress = measuring(terminal=True)
        progress.finish()
        text = stream.getvalue()
        self.assertEqual(text.count("\n"), 1)  # only the message ends a line
        before, message, after = text.partition("strbench: gcc test2 round 1: exit status 3\n")
        self.assertTrue(message)
        self.assertTrue(before.startswith("\rstrbench: measuring, round 1/2, 0/4 runs, about 40 s left"))
        self.assertTrue(before.endswith("\r"), repr(before[-20:]))  # the line was wiped first
        # Drawn again below the message. The first run took twice its prediction: the three left,
        # 1 s into the second, take about 2 x 29.5 s.
        self.assertIn("1/4 runs, gcc test2, about 59 s left", after)
        self.assertTrue(after.endswith("\r"))  # finish() leaves no half line behind

    def test_rounds_and_durations(self):
        clock, stream = Clock(), io.StringIO()
        progress = Progress(stream, False, clock, interval=0)
        progress.start("measuring", [100.0] * 4, rounds=2)
        for i in range(4):
            progress.step(f"run {i}")
            clock.now += 100
            progress.done(round_finished=i % 2 == 1)
        progress.update()
        self.assertTrue(stream.getvalue().splitlines()[-1].startswith("strbench: measuring, round 2/2, 4/4 runs"))
        self.assertIn("run 0, about 6 min 40 s left", stream.getvalue().splitlines()[1])


if __name__ == "__main__":
    unittest.main()
