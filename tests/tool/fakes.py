"""Stand-ins that let the tool's tests run without waiting: a machine whose programs exist only as
their outcomes, and the command line called in this process."""
import collections
import contextlib
import io
import os
import time

import support
from strbench import cli
from strbench.build import presets
from strbench.data import parse
from strbench.measure import calibration, copies, run, runner

# A fake program's calls before round 1: its calibration run and its start-up runs.
BEFORE_ROUNDS = 1 + calibration.STARTUP_RUNS
COUNT = 10000  # the count in the recorded outputs' headings
ROWS = support.FIXTURE_MEASUREMENTS


def gcc_missing():
    """What the gcc preset, for which the fake builds stand in, lacks here: a run skips it without
    its compiler and cmake."""
    try:
        return presets.problems(presets.load()["gcc"])
    except Exception as e:  # no presets file, no gcc preset
        return [str(e)]


def clang_missing():
    return presets.problems(presets.load()["clang"])


def preset_missing(name):
    """What a preset lacks here (its compiler, wine, a kernel that starts its programs, ...), or a reason
    it cannot be known."""
    try:
        return presets.run_problems(presets.load()[name])
    except Exception as e:  # no presets file, no such preset
        return [str(e)]


def main(*args):
    """strbench's command line in this process: (exit status, standard output, standard error)."""
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            status = cli.main(list(args))
        except SystemExit as e:  # argparse's usage errors
            status = e.code
    return status, out.getvalue(), err.getvalue()


def _line_seconds(report):
    return sum(v for row in report.rows for v in row.cells if v) * 1e-6


class Machine:
    """Runs the programs of a FakeBuild without starting them: a run's outcome is its program's
    recorded report (support.FIXTURES) at the count of its command, and its duration is read from the
    command too, start-up + count x the report's time per line, on the machine's clock, which only the
    runs advance. execute and clock are the seam's two parameters.

    startup: seconds of a run besides its lines, or startup(program, call) of each run; call counts the
    runs of the program's path from 1 (the calibration run), as FakeBuild's faults do. overhead: the
    tool's own seconds per run, which the clock adds after each. faults: {(program, call): fault},
    where a fault is a dict of what replaces the run's outcome (returncode, stdout, stderr) or adds to
    its time (extra: seconds; math.inf hangs until the timeout), or an exception the run raises."""

    def __init__(self, startup=0.0, faults=None, overhead=0.0):
        self.now = 0.0
        self.startup = startup if callable(startup) else lambda program, call: startup
        self.faults = faults or {}
        self.overhead = overhead
        self.calls = []  # (configuration, program, arguments, cpu, timeout) of each run, in order
        self.files = []  # the file each run started, a copy's path as it was
        self.started = []  # (the program's path as started, the environment) of each run
        self._calls = collections.Counter()
        self._reports = {}

    def clock(self):
        return self.now

    def _fixture(self, program):
        if program not in self._reports:
            data = support.data(support.FIXTURES.get(program) or support.TRY_FIXTURES[program])
            self._reports[program] = data, _line_seconds(parse.parse_report(data))
        return self._reports[program]

    def execute(self, command, cpu=None, timeout=None, env=None):
        binary, arguments = command[-2], command[-1:]  # Configuration.command: emulator, program, -cN
        self.files.append(os.path.normpath(binary))
        self.started.append((binary, dict(env or {})))
        binary = original(binary)
        passes = int((env or {}).get("STRBENCH_PASSES", 1))
        program = os.path.basename(binary)
        configuration = os.path.basename(os.path.dirname(os.path.dirname(binary)))
        self._calls[binary] += 1
        call = self._calls[binary]
        self.calls.append((configuration, program, arguments, cpu, timeout))
        fault = self.faults.get((program, call), {})
        if isinstance(fault, BaseException):
            raise fault
        count = int(arguments[0].removeprefix("-c"))
        data, line = self._fixture(program)
        seconds = self.startup(program, call) + passes * count * line + fault.get("extra", 0.0)
        stdout = fault.get("stdout", passes * data.replace(b"10000", b"%d" % count, 1))  # as FakeBuild's sed does
        outcome = runner.Outcome(fault.get("returncode", 0), stdout, fault.get("stderr", b""), seconds, limit=timeout)
        if timeout is not None and seconds > timeout:
            outcome = runner.Outcome(None, b"", b"", timeout, True, timeout)
        self.now += outcome.seconds + self.overhead
        return outcome

    def ran(self, program=None):
        """[(configuration, program, arguments)] of the runs, of one program or all."""
        return [(c, p, a) for c, p, a, _, _ in self.calls if program in (None, p)]


def original(binary):
    """The program's own path of a path of one of its copies (copies.make)."""
    parts = os.path.normpath(binary).split(os.sep)
    if len(parts) >= 3 and parts[-3] == copies.DIR:
        return os.sep.join(parts[:-3] + parts[-1:])
    return binary


Ran = collections.namedtuple("Ran", "finished log error")


def run_on(machine, fake, **request):
    """run.run of a FakeBuild's preset alone on the machine: no build, no counts, no twin unless the
    request says, the results into fake.results. Returns Ran: the run.Finished (None after a fault),
    what the run logged, and the fault it raised (or None)."""
    request = {"presets": [fake.preset], "no_build": True, "build_root": fake.root, "results": fake.results,
               "counts": False, "twin": False, **request}
    err = io.StringIO()
    finished = error = None
    with contextlib.redirect_stderr(err):
        try:
            finished = run.run(run.Request(**request), execute=machine.execute, clock=machine.clock)
        except Exception as e:
            error = e
    return Ran(finished, err.getvalue(), error)


def values(data, program):
    """The values of each measurement of program in a results file's form."""
    return [m["values_ns"] for m in data["measurements"] if m["program"] == program]


def report_cells(markdown, program):
    """The gcc cells of the time table's rows of one program."""
    section = markdown.split("\n## Raw times: ", 1)[1].split("\n## ", 1)[0]
    return [line.split("|")[4].strip() for line in section.splitlines() if line.startswith(f"| {program} ")]


def alive(pid):
    """Whether the process runs (not gone, not a zombie waiting to be reaped)."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def gone(pid):
    """Whether the process has ended: SIGKILL takes effect at once, but not within the same instant."""
    for _ in range(500):
        if not alive(pid):
            return True
        time.sleep(0.01)
    return False
