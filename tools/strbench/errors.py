"""The tool's error types, in one module that every other one imports. A module raises the type of
its role; runner.RunError, results.ResultsError and the like are these same classes, imported there.

The command line turns the errors of a request that cannot be carried out (UsageError and its kinds,
PresetError, ResultsError, ChartError) into one line and exit status 2. None of them is a ValueError,
so that a ValueError, which is a fault of the tool, is never taken for one of them."""


class UsageError(Exception):
    """A command line that cannot be carried out: unknown presets, a check build not allowed, ..."""


class TreeBusy(UsageError):
    """A build tree that another run holds (build.lock)."""


class FilterError(UsageError):
    """--programs, --techniques or --baseline match nothing."""


class PresetError(RuntimeError):
    """CMakePresets.json cannot be read or lacks what the tool needs."""


class ResultsError(Exception):
    """A results file that cannot be written, read or understood."""


class ChartError(RuntimeError):
    """The chart cannot be written: no matplotlib, or a bad file name."""


# The errors of a request: one line, exit status 2.
REQUEST_ERRORS = (UsageError, PresetError, ResultsError, ChartError)


class BuildError(RuntimeError):
    """Configuring or building a preset failed, or its build tree is unusable."""


class ParseError(ValueError):
    """A program's output is not a report."""


class RunError(RuntimeError):
    """One program run gave no report: its exit status, its timeout or its unreadable output."""


class CountError(RuntimeError):
    """A program could not be counted under callgrind."""


class CallgrindError(ValueError):
    """A callgrind output file that cannot be read."""


class FitError(ValueError):
    """Values of a length sweep that do not match its lengths, or a length that is not one."""


class RefError(UsageError):
    """A REF to compare with that is neither a commit git can resolve nor another source tree, or whose
    sources cannot be laid out."""


class FailOnError(UsageError):
    """A --fail-on rule that is malformed or names an unknown metric."""


class TryRefused(BuildError):
    """A configuration's try_check refused a row; records: the checker's JSON lines."""
    def __init__(self, message, records=()):
        super().__init__(message)
        self.records = list(records)
