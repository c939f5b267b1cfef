"""SIGINT, SIGTERM and SIGHUP during a run: the first stops the measurement so that what was measured
can be saved and reported; the second ends the process at once. Both end the running children first.
Their messages never raise: after a hang-up the terminal is gone, and the stop is still a stop."""
from __future__ import annotations

import contextlib
import os
import signal
import threading

from strbench import children

# The stop signals, the one list of them.
SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
_active = None  # the installed Guard


def _say(text):
    """A line on standard error from a handler; lost where it cannot be written (EIO once the
    terminal hung up, a closed descriptor), never an error in place of the signal."""
    try:
        os.write(2, text.encode())
    except OSError:
        pass


def exit_status(signum):
    """The shell's convention: 128 + the signal number (130 for SIGINT, 143 for SIGTERM)."""
    return 128 + signum


class Interrupted(BaseException):
    """Raised in the main thread by the first signal. Not an Exception, so that no handler of
    ordinary errors swallows it."""

    def __init__(self, signum):
        super().__init__(signal.Signals(signum).name)
        self.signum = signum

    @property
    def name(self):
        return signal.Signals(self.signum).name

    @property
    def status(self):
        return exit_status(self.signum)


class Guard:
    """Installs the handlers for the duration of a with block (main thread only).

    The first signal raises Interrupted, unless the code is inside critical(), which delays it to
    the end of that block, or settle() was called, after which it is only noted in received. A later
    signal raises SystemExit at once, whatever the state: the finally blocks still kill the program
    being measured and remove temporary files, but nothing more is saved or printed."""

    def __init__(self, on_signal=None):
        self.on_signal = on_signal  # called first by every signal: ends the running children
        self.received = None  # the first signal's number
        self._previous = {}
        self._critical = 0
        self._pending = False
        self._settled = False
        self._holding = 0  # inside held(): even the second signal waits
        self._exit_pending = None

    def __enter__(self):
        global _active
        for signum in SIGNALS:
            self._previous[signum] = signal.signal(signum, self._first)
        _active = self
        children.hold = held
        return self

    def __exit__(self, *exc):
        global _active
        for signum, handler in self._previous.items():
            signal.signal(signum, handler)
        self._previous.clear()
        _active = None
        children.hold = contextlib.nullcontext
        return False

    def _first(self, signum, frame):
        if self.on_signal:
            self.on_signal()
        self.received = signum
        for s in SIGNALS:
            signal.signal(s, self._again)
        _say(f"strbench: {signal.Signals(signum).name}: stopping; once more to end at once\n")
        if self._settled:
            return
        if self._critical:
            self._pending = True
            return
        raise Interrupted(signum)

    def _again(self, signum, frame):
        if self.on_signal:
            self.on_signal()
        _say(f"strbench: {signal.Signals(signum).name} again: ending now\n")
        if self._holding:
            self._exit_pending = signum
            return
        raise SystemExit(exit_status(signum))

    @contextlib.contextmanager
    def hold(self):
        """A few instructions that no signal cuts in two, not even the second: starting a program
        and registering it, so that children.end_all finds it."""
        self._holding += 1
        try:
            with self.critical():
                yield
        finally:
            self._holding -= 1
            if not self._holding and self._exit_pending is not None:
                raise SystemExit(exit_status(self._exit_pending))

    @contextlib.contextmanager
    def critical(self):
        """A block that the first signal does not cut in two, such as recording one program's report."""
        self._critical += 1
        try:
            yield
        finally:
            self._critical -= 1
            if not self._critical and self._pending and not self._settled:
                self._pending = False
                raise Interrupted(self.received)

    def settle(self):
        """What is left to do is short and keeps what was measured (saving, the report): from now
        on the first signal only sets received."""
        self._settled = True


@contextlib.contextmanager
def held():
    """Guard.hold of the installed Guard on the main thread, where the handlers run: what a signal
    raises waits for the end of the block. Elsewhere, and without a Guard, nothing is held."""
    guard = _active
    if guard is None or threading.current_thread() is not threading.main_thread():
        yield
        return
    with guard.hold():
        yield


class _NoGuard:
    """Stands in for a Guard where none is installed."""

    received = None

    def settle(self):
        pass

    @contextlib.contextmanager
    def critical(self):
        yield


NO_GUARD = _NoGuard()
