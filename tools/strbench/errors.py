"""The tool's error types, in one module that every other one can import. Each module raises its own
and re-exports it under its old name (runner.RunError, results.ResultsError, ...)."""


class UsageError(ValueError):
    """A command line that cannot be carried out: unknown presets, a check build not allowed, ..."""


class PresetError(RuntimeError):
    """CMakePresets.json cannot be read or lacks what the tool needs."""


class BuildError(RuntimeError):
    """Configuring or building a preset failed, or its build tree is unusable."""


class ParseError(ValueError):
    """A program's output is not a report."""


class RunError(RuntimeError):
    """One program run gave no report: its exit status, its timeout or its unreadable output."""


class FilterError(ValueError):
    """--programs, --techniques or --baseline match nothing."""


class CountError(RuntimeError):
    """A program could not be counted under callgrind."""


class CallgrindError(ValueError):
    """A callgrind output file that cannot be read."""


class ResultsError(ValueError):
    """A results file that cannot be written, read or understood."""


class ChartError(RuntimeError):
    """The chart cannot be written: no matplotlib, or a bad file name."""


class RefError(UsageError):
    """A REF to compare with that is neither a commit git can resolve nor another source tree, or whose
    sources cannot be laid out."""


class FailOnError(UsageError):
    """A --fail-on rule that is malformed or names an unknown metric."""
