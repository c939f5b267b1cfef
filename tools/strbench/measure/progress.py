"""Progress of calibration and measurement on standard error: one updating line on a terminal,
else a plain line every few seconds at most."""
from __future__ import annotations

import sys
import threading
import time

from strbench import children, write

PIPE_INTERVAL = 5.0  # seconds between plain lines
TERMINAL_INTERVAL = 0.5


def duration(seconds):
    seconds = max(0, int(round(seconds)))
    if seconds < 60:
        return f"{seconds} s"
    minutes, seconds = divmod(seconds, 60)
    if minutes < 60:
        return f"{minutes} min {seconds:02d} s"
    hours, minutes = divmod(minutes, 60)
    return f"{hours} h {minutes:02d} min"


class Progress:
    """start(phase, steps, total_rounds) begins a phase; step(label, round, predicted) says what runs
    now and done() that it finished. The time left is the predicted time of the steps still to come,
    scaled by how the finished steps compared with their prediction."""

    def __init__(self, stream=None, terminal=None, clock=time.monotonic, interval=None):
        self.stream = stream or sys.stderr
        self.terminal = self.stream.isatty() if terminal is None else terminal
        self.clock = clock
        self.interval = interval if interval is not None else (TERMINAL_INTERVAL if self.terminal
                                                              else PIPE_INTERVAL)
        self.lock = threading.RLock()
        self.phase = None
        self.shown = ""  # the text of the updating line now on the terminal
        self.last = None  # when the last line was written
        self._thread = None
        self._stop = threading.Event()

    def start(self, phase, predicted, rounds=None):
        """predicted: the predicted seconds of every step of the phase, in order."""
        with self.lock:
            self.phase = phase
            self.predicted = list(predicted)
            self.rounds = rounds
            self.done_steps = 0
            self.done_predicted = 0.0
            self.done_seconds = 0.0
            self.rounds_done = 0
            self.label = ""
            self.step_start = self.clock()
            self.last = None
            self.update()

    def step(self, label):
        with self.lock:
            self.label = label
            self.step_start = self.clock()
            self.update()

    def done(self, round_finished=False):
        with self.lock:
            now = self.clock()
            self.done_seconds += now - self.step_start
            if self.done_steps < len(self.predicted):
                self.done_predicted += self.predicted[self.done_steps]
            self.done_steps += 1
            self.rounds_done += bool(round_finished)
            self.step_start = now

    def left(self):
        """Seconds left in the phase, or None before anything can be said."""
        remaining = sum(self.predicted[self.done_steps:])
        scale = self.done_seconds / self.done_predicted if self.done_predicted > 0 else 1.0
        running = self.clock() - self.step_start
        if self.done_steps < len(self.predicted):
            remaining -= min(running / scale if scale > 0 else 0.0, self.predicted[self.done_steps])
        return max(0.0, remaining * scale)

    def text(self):
        parts = [self.phase]
        if self.rounds:
            parts.append(f"round {min(self.rounds_done + 1, self.rounds)}/{self.rounds}")
        parts.append(f"{self.done_steps}/{len(self.predicted)} runs")
        if self.label:
            parts.append(self.label)
        parts.append(f"about {duration(self.left())} left")
        return ", ".join(parts)

    def update(self, force=False):
        """Writes the line if it is due: on a terminal it replaces the previous one."""
        with self.lock:
            if self.phase is None:
                return
            now = self.clock()
            if not force and self.last is not None and now - self.last < self.interval:
                return
            self.last = now
            line = f"strbench: {self.text()}"
            if self.terminal:
                pad = max(0, len(self.shown) - len(line))
                write(self.stream, "\r" + line + " " * pad)
                self.shown = line
            else:
                write(self.stream, line + "\n")

    def message(self, text):
        """A line of its own, "strbench: text"; on a terminal the updating line is drawn again below it."""
        with self.lock:
            self._clear()
            write(self.stream, f"strbench: {text}\n")
            if self.terminal and self.phase is not None:
                self.update(force=True)

    def _clear(self):
        if self.terminal and self.shown:
            write(self.stream, "\r" + " " * len(self.shown) + "\r")
            self.shown = ""

    def finish(self):
        """Ends the phase; on a terminal the updating line is wiped."""
        with self.lock:
            self._clear()
            write(self.stream, "")
            self.phase = None

    def __enter__(self):
        """Keeps the line fresh while a program runs."""
        self._stop.clear()
        self._thread = threading.Thread(target=self._tick, daemon=True)
        try:
            children.start_thread(self._thread)
        except BaseException:  # a signal as it started: no line after the stop
            self._stop.set()
            raise
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        self.finish()

    def _tick(self):
        while not self._stop.wait(min(self.interval, 1.0)):
            self.update()
