"""The command line's options: argparse once, then typed values (RunCommand, ReportCommand,
TestCommand) that the commands take; nothing below the command line sees the namespace."""
from __future__ import annotations

import argparse
import dataclasses
import math
import os

from strbench import PROGRAMS
from strbench.analysis import analyse, changes, fail_on, selection
from strbench.data import metrics
from strbench.measure import counts, design, in_process, run, timeouts
from strbench.report import chart, formats
from strbench.stats import summary
from strbench.errors import UsageError

MAX_BUDGET = 86400.0  # a day

DESCRIPTION = f"""\
Builds the benchmark programs {PROGRAMS[0]} to {PROGRAMS[-1]} in several CMake configurations, runs them and
compares the time per built line side by side."""

REPORT_EPILOG = f"""\
The report opens with what the run says (findings from the verdicts and the counts); the raw times
come last: the time per line in ns, the minimum over the repetitions (--stat min, the
default: most noise adds time, but a lone fast reading can stand far below the rest, and is flagged v)
or their median (--stat median), with its one-sided spread, {summary.SPREAD_TEXT}; a spread of
{summary.UNSTABLE_SPREAD:.0%} or more marks the cell as unstable (!), a value of \
{summary.NEAR_RESOLUTION_NS:g} ns or less
is near the programs' {summary.RESOLUTION_NS:g} ns resolution (~). Before them, the time against the --baseline
technique and against the --reference column (the first by default): the median of the per-round
ratios, its 95% interval and a verdict (faster, slower or same) from an exact sign test and the noise
the twin measured; against a column of another results file, the plain ratio (the across-files
table compares the files' within-run ratios, with a verdict); then, where counted
under callgrind, instructions, estimated cycles and heap allocations per line. CSV and JSON carry
every figure; --values gives one CSV row per repetition. --columns time ratio chooses the kinds of
figures: the tables, and the CSV and JSON fields. --programs test1 test3 and --techniques REGEX
(searched in the row label) choose rows. A list option takes its items space- or comma-separated
(--programs test1 test3, --programs test1,test3); a regular expression of --techniques is never
split at its commas, several are alternatives. Results files after a list option follow "--"."""

RUN_EPILOG = f"""\
Rounds: each round runs every (configuration, program) once, program by program, so that the runs
compared with each other follow each other, the configurations in the order of the round's row of a
Williams design (over a cycle each takes each position equally often; recorded). With --twin on
(the default) the first configuration runs once more in each round, as its own twin: its difference
from itself is the measured noise. A short calibration run of each predicts the time; without
--count it picks one count per program so that the rounds fill the --budget. Before the rounds, with
--counts on and valgrind installed, every native program runs twice under callgrind
({counts.LINES[0]} and {counts.LINES[1]} lines per batch). The build is not part of the budget. --cpu N
pins the programs to one processor; without it, each program's block of a round where every side runs
twice or more runs on the processor the tool is on as the block begins, both sides alike. A calibration
run is cut after a quarter of the budget, a measured run after {timeouts.PREDICTION_FACTOR} times its prediction; both
at least {timeouts.FLOOR:g} s and at most {timeouts.CEILING:g} s (a measured run never under twice its prediction);
--timeout replaces both.
Progress goes to standard error. A check build (asan) is measured only with --allow-check-builds.

A program run that crashes, passes its timeout or prints an unreadable report counts as failed in
its round; the rounds go on and the report marks its cells (n/m). Ctrl-C (SIGINT), SIGTERM or SIGHUP
ends the running program's process group and stops the run: the rounds measured so far are saved,
marked partial, and reported, and the exit status is 128 + the signal's number (130, 143, 129); a
second one ends strbench at once. A fault (a file that cannot be written, a bug) after the first
round saves the rounds measured so far the same way, prints its traceback and ends with exit status
4; a command line that cannot be carried out ends with 2, a broken --fail-on rule with 3.

{REPORT_EPILOG}"""


def _report_options(parser):
    parser.add_argument("--stat", choices=summary.STATS, default="min",
                        help="headline figure of a cell (default: min)")
    parser.add_argument("--baseline", default="sprintf", metavar="TECHNIQUE",
                        help="technique of the relative columns (default: sprintf)")
    parser.add_argument("--reference", metavar="COLUMN",
                        help="column of the configuration comparison, as the report labels it, e.g. gcc, "
                             "'hostB mingw' or 'before gcc' (default: the first)")
    parser.add_argument("--columns", nargs="+", type=_kinds, metavar="KIND",
                        help=f"the kinds of figures to print, e.g. time ratio: {', '.join(selection.KINDS)} "
                             "(default: all)")
    parser.add_argument("--format", choices=tuple(formats.FORMATS), default="markdown", help=formats.help_text())
    parser.add_argument("--chart", metavar="FILE",
                        help="also write a chart, FILE.png or FILE.svg (needs matplotlib)")
    parser.add_argument("--html", metavar="FILE",
                        help="also write the report as one HTML page, FILE.html, the chart inline")
    parser.add_argument("--programs", nargs="+", metavar="PROGRAM", help="only these programs, e.g. test1 test3")
    parser.add_argument("--techniques", nargs="+", metavar="REGEX",
                        help="only the rows whose technique label matches one of them (re.search), e.g. "
                             "'CharAry|sprintf' or CharAry sprintf")
    parser.add_argument("--values", action="store_true",
                        help="with --format csv: one row per repetition, with its round; with --format gbench: "
                             "the iteration rows alone, without the aggregates")
    parser.add_argument("--fail-on", action="extend", nargs="+", default=[], metavar="RULES",
                        help="exit with status 3 and list the regressions where a rule breaks, comparing against "
                             "--against REF, two results files, or else the --reference column: "
                             "instructions:+1%%, allocations:+0, slower:5%% (space- or comma-separated, or "
                             "repeated); a "
                             "count rule breaks where a cell lacks the count, unless it ends with :allow-missing")
    parser.add_argument("--chart-metrics", nargs="+", type=_metrics, default=[list(chart.DEFAULT)],
                        metavar="METRIC", help=f"the chart's panels: {', '.join(chart.METRICS)} "
                                               "(default: time, the paired ratio against the baseline; the "
                                               "counts on request)")


def parser():
    top = argparse.ArgumentParser(prog="strbench", description=DESCRIPTION)
    commands = top.add_subparsers(dest="command", required=True, metavar="COMMAND")

    p = commands.add_parser("run", help="build, measure, write a results file and print its report",
                            description="Builds the chosen presets, measures their programs and prints the "
                                        "report.", epilog=RUN_EPILOG,
                            formatter_class=argparse.RawDescriptionHelpFormatter)
    _run_options(p)

    p = commands.add_parser("try", help="build technique files in each preset, check their lines, measure them "
                                        "beside sprintf and the suite's fastest rows",
                            description="Builds the try programs of the technique files (docs/try.md) in each "
                                        "chosen preset, refuses a row whose line is not sprintf's, then measures "
                                        "them as run does and prints the report, the files' rows first.",
                            epilog=RUN_EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    # "*": a file that a list option took is named (_check_lists), then none at all is refused
    p.add_argument("sources", nargs="*", metavar="FILE", help="technique files (C++)")
    _run_options(p, TRY_BUDGET, try_programs=True)

    p = commands.add_parser("report", help="print one table from one or more results files",
                            description="Prints one table from results files of this machine or others.",
                            epilog=REPORT_EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("files", nargs="*", metavar="FILE", help="results files (default: the newest in results/)")
    _report_options(p)

    p = commands.add_parser("test", help="configure, build and test presets (cmake --workflow)",
                            description="Runs cmake --workflow --preset P for each preset and sums up; "
                                        "the exit status is non-zero if any failed.")
    p.add_argument("--presets", nargs="+", metavar="PRESET",
                   help="presets to test, e.g. gcc clang (default: all, in file order)")
    p.add_argument("--jobs", type=_positive(1024), metavar="N", help="parallel build jobs and tests")
    p.add_argument("--fresh", action="store_true", help="configure each build tree afresh")
    return top


TRY_BUDGET = 20.0  # seconds: two programs a configuration, a fraction of run's


def _run_options(p, budget=run.BUDGET, try_programs=False):
    """The options of run, which try takes too, with its own default budget."""
    p.add_argument("--presets", nargs="+", metavar="PRESET",
                   help="presets to build and measure (default: every installed one but check builds such as "
                        "asan)")
    p.add_argument("--allow-check-builds", action="store_true",
                   help="measure a check build (asan) chosen with --presets; its times are not timing figures")
    p.add_argument("--count", type=_positive(2147483647), metavar="N",
                   help="lines per batch (-cN of the programs); default: chosen by calibration")
    p.add_argument("--repetitions", type=_positive(10000), metavar="R",
                   help=f"rounds of runs (default: {run.ROUNDS}, or fewer, down to {run.FEWEST_ROUNDS}, where the "
                        "programs' start-up leaves too little of the budget for them)")
    p.add_argument("--samples", type=_positive(design.MAX_SAMPLES), metavar="K",
                   help="runs of each (configuration, program) a round, alternating with the other "
                        "configurations' (passes inside two runs where start-up is expensive, as under wine); "
                        "a cell's value of the round is their median (default: as many as the budget fits; "
                        "1 with --count)")
    p.add_argument("--budget", type=_seconds(MAX_BUDGET), default=budget, metavar="SECONDS",
                   help="time for calibration and measurement without --count; it also sets the "
                        f"timeouts (default: {budget:g})")
    p.add_argument("--timeout", type=_seconds(MAX_BUDGET), metavar="SECONDS",
                   help="limit of one program run, calibration included, after which it counts as failed "
                        "(default: from the budget and the calibration, see below)")
    p.add_argument("--cpu", type=_positive(1 << 20, 0), metavar="N",
                   help="pin the programs to processor N (default: each program's block of two runs a side or "
                        "more to the tool's processor)")
    p.add_argument("--build-root", metavar="DIR", help="configure each preset in DIR/PRESET instead of its "
                                                       "own build directory")
    p.add_argument("--jobs", type=_positive(1024), metavar="N", help="parallel build jobs")
    p.add_argument("--no-build", action="store_true", help="use the build trees as they are")
    p.add_argument("--results", metavar="FILE",
                   help="results file to write (default: results/strbench-HOST-DATE.json in the repository)")
    p.add_argument("--twin", choices=("on", "off"), default="on",
                   help="run the first configuration a second time in each round, as its own twin, to "
                        "measure the noise floor (default: on)")
    p.add_argument("--counts", choices=("on", "off"), default="on",
                   help="count instructions, estimated cycles and allocations per line under valgrind's "
                        "callgrind, in the native configurations; a program that cannot be counted fails the "
                        "run (default: on)")
    p.add_argument("--label", metavar="NAME",
                   help="name of this run in the results file, which its columns carry when files are merged "
                        "(default: the file's name)")
    p.add_argument("--against", metavar="REF",
                   help="also build REF (a git commit, branch or tag, e.g. HEAD~1, main or v1.2, or the path "
                        "of another source tree) for each "
                        "preset and measure it in the same rounds, as PRESET@REF; a table pairs each column "
                        "with it" + ("; REF's try programs take the same files, a file of this tree as it is at "
                                     "REF where it is there" if try_programs else ""))
    what = ("what times the try programs: in-process, each native configuration's technique library of their rows "
            "loaded into one host process (with REF's under --against, the twin's copy beside the first "
            "configuration's) and its cells' batches of ~10 microseconds interleaved; or programs, whole-program "
            f"runs (default: {in_process.DEFAULT}; wine and check builds always take programs)") if try_programs else (
        "what times --against REF's pairs: in-process, a configuration's technique libraries "
        "and REF's loaded into one host process and alternated every ~10 microseconds, where "
        "both are native and built them (test1, test4, test5); or programs, whole-program runs "
        f"alternated (default: {in_process.DEFAULT}; other pairs always take programs)")
    p.add_argument("--instrument", choices=in_process.INSTRUMENTS, default=in_process.DEFAULT, help=what)
    _report_options(p)


def _positive(limit, low=1):
    def convert(text):
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
        if not low <= value <= limit:
            raise argparse.ArgumentTypeError(f"{value} is not within {low}..{limit}")
        return value
    return convert


def _kinds(text):
    try:
        return selection.parse_kinds(text)
    except UsageError as e:
        raise argparse.ArgumentTypeError(str(e).removeprefix("--columns: ")) from None


def _metrics(text):
    """The metric names of one item of --chart-metrics, "time" or "time,instructions"."""
    try:
        return [metrics.named(n.strip()).name for n in text.split(",") if n.strip()] or [metrics.named("").name]
    except UsageError as e:
        raise argparse.ArgumentTypeError(str(e).removeprefix("--chart-metrics: ")) from None


def _techniques(patterns):
    """The patterns of --techniques as one regular expression that matches where one of them does."""
    if patterns is None or len(patterns) == 1:
        return patterns[0] if patterns else None
    return "|".join(f"(?:{p})" for p in patterns)


def _kinds_of(items):
    """The kinds of --columns, each item's together; every kind without the option."""
    if items is None:
        return selection.KINDS
    return tuple(k for k in selection.KINDS if any(k in kinds for kinds in items))


def _seconds(limit):
    def convert(text):
        try:
            value = float(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"not a number of seconds: {text!r}") from None
        if not (math.isfinite(value) and 0 < value <= limit):
            raise argparse.ArgumentTypeError(f"{text} s is out of range (more than 0, at most {limit:g})")
        return value
    return convert


@dataclasses.dataclass(frozen=True)
class ReportOptions:
    """The report options of run and report."""
    analysis: analyse.Options  # its filter is made by the command, from the rows it knows
    programs: list | None  # --programs as given
    techniques: str | None  # --techniques as given
    form: str  # --format: a name of formats.FORMATS
    values: bool
    chart: str | None
    chart_metrics: tuple
    html: str | None

    def analysis_options(self, chosen, reference=None):
        """The analysis's options with the filter chosen; reference: the reference column's label where
        the command chose another than the option's."""
        found = dataclasses.replace(self.analysis, chosen=chosen)
        return found if reference is None else dataclasses.replace(found, reference=reference)

    def check(self):
        """What the options cannot do together; UsageError."""
        if self.values and not formats.takes_values(self.form):
            raise UsageError(f"--values needs --format {' or '.join(formats.with_values())}")
        if self.values and "time" not in self.analysis.kinds:
            raise UsageError("--values needs the time kind in --columns")


@dataclasses.dataclass(frozen=True)
class RunCommand:
    request: run.Request
    report: ReportOptions


@dataclasses.dataclass(frozen=True)
class ReportCommand:
    files: tuple  # results files; empty: the newest in results/
    report: ReportOptions


@dataclasses.dataclass(frozen=True)
class TestCommand:
    presets: list | None
    jobs: int | None
    fresh: bool


def _report(args):
    rules = tuple(fail_on.parse(args.fail_on, changes.rule_metrics()))
    chart_metrics = tuple(dict.fromkeys(m for item in args.chart_metrics for m in item))
    return ReportOptions(analyse.Options(args.stat, args.baseline, args.reference, _kinds_of(args.columns),
                                         rules=rules),
                         args.programs, _techniques(args.techniques), args.format, args.values, args.chart,
                         chart_metrics, args.html)


# Characters that the try programs' build cannot carry in a source's path: CMake splits its list of
# files at ;, Ninja reads $ as an escape and a line break as the end of a statement.
UNBUILDABLE = {"$": "Ninja's escape", ";": "CMake's list separator", "\n": "a line break", "\r": "a line break"}


def _sources(files):
    """The technique files as absolute paths; UsageError for one that is not a file, or whose path the
    build cannot carry (UNBUILDABLE), before anything is configured."""
    missing = [f for f in files if not os.path.isfile(f)]
    if missing:
        raise UsageError(f"no such technique file: {', '.join(missing)}")
    found = tuple(os.path.abspath(f) for f in files)
    for given, path in zip(files, found):
        bad = next((c for c in UNBUILDABLE if c in path), None)
        if bad:
            raise UsageError(f"technique file {given!r}: its path holds {bad!r} ({UNBUILDABLE[bad]}), which the try "
                             "programs' build cannot carry; rename the file or copy it to a path without it")
    return found


LIST_OPTIONS = ("presets", "programs", "techniques", "columns", "fail_on", "chart_metrics")
# The files of the commands that take files after their options: report's results files, try's sources.
FILES = {"report": ("a results file", (".json",)), "try": ("a technique file", (".cpp", ".cc", ".cxx", ".c++"))}


def _check_lists(args):
    """A list option takes every word up to the next option: files after one were taken as its items.
    UsageError naming the way out."""
    what, suffixes = FILES[args.command]
    for name in LIST_OPTIONS:
        items = getattr(args, name, None) or []
        taken = [i for i in items if isinstance(i, str) and i.lower().endswith(suffixes)]
        if taken:
            raise UsageError(f"--{name.replace('_', '-')}: {taken[0]} is {what}, not one of its items: "
                             "put the files before the option, or \"--\" before them")


def parse(argv=None):
    """The command and its typed options; argparse exits with status 2 on what it refuses, the rules of
    --fail-on raise FailOnError."""
    args = parser().parse_args(argv)
    if args.command in FILES:
        _check_lists(args)
    if args.command == "try" and not args.sources:
        raise UsageError("try: no technique file given (strbench try FILE.cpp ...)")
    if args.command == "test":
        return TestCommand(args.presets, args.jobs, args.fresh)
    if args.command == "report":
        return ReportCommand(tuple(args.files), _report(args))
    return RunCommand(run.Request(presets=args.presets, allow_check_builds=args.allow_check_builds, count=args.count,
                                  repetitions=args.repetitions, budget=args.budget, timeout=args.timeout,
                                  cpu=args.cpu, build_root=args.build_root, jobs=args.jobs, no_build=args.no_build,
                                  results=args.results, twin=args.twin == "on", counts=args.counts == "on",
                                  programs=args.programs, techniques=_techniques(args.techniques),
                                  baseline=args.baseline,
                                  reference=args.reference, label=args.label,
                                  against=args.against, samples=args.samples, instrument=args.instrument,
                                  try_sources=_sources(getattr(args, "sources", ()))),
                      _report(args))
