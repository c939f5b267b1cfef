"""Command line: strbench run | report | test."""
from __future__ import annotations

import argparse
import glob
import math
import os
import sys
import traceback

from strbench import SOURCE_DIR, log
from strbench.report import chart, csv as report_csv, json as report_json
from strbench.measure import counts, interrupt
from strbench.data import filters
from strbench.build import presets
from strbench.data import metrics, results
from strbench.report import markdown as report_markdown
from strbench.measure import run, runner, timeouts
from strbench.analysis import selection, table
from strbench.stats import summary as stats
from strbench.build import workflow
from strbench.analysis import changes, fail_on
from strbench.report import gbench as report_gbench
from strbench.report import html as report_html
from strbench.errors import REQUEST_ERRORS, ChartError, UsageError

MAX_BUDGET = 86400.0  # a day
USAGE_STATUS = 2  # a request that cannot be carried out
FAILED_RULE_STATUS = 3  # a --fail-on rule broken: regressions
FAULT_STATUS = 4  # a fault of the tool or of the system: the traceback is printed
FORMATS = {"markdown": report_markdown, "csv": report_csv, "json": report_json, "html": report_html}
EXPORTS = ("gbench", "bencher")  # Google Benchmark's JSON and Bencher's metric format

DESCRIPTION = """\
Builds the benchmark programs test1 to test4 in several CMake configurations, runs them and compares
the time per built line side by side."""

REPORT_EPILOG = f"""\
The report opens with what the run says (findings from the verdicts and the counts); the raw times
come last: the time per line in ns, the minimum over the repetitions (--stat min, the
default: most noise adds time, but a lone fast reading can stand far below the rest, and is flagged v)
or their median (--stat median), with its one-sided spread, {stats.SPREAD_TEXT}; a spread of
{stats.UNSTABLE_SPREAD:.0%} or more marks the cell as unstable (!), a value of {stats.NEAR_RESOLUTION_NS:g} ns or less
is near the programs' {stats.RESOLUTION_NS:g} ns resolution (~). Before them, the time against the --baseline
technique and against the --reference column (the first by default): the median of the per-round
ratios, its 95% interval and a verdict (faster, slower or same) from an exact sign test and the noise
the twin measured; against a column of another results file, the plain ratio (the across-files
table compares the files' within-run ratios, with a verdict); then, where counted
under callgrind, instructions, estimated cycles and heap allocations per line. CSV and JSON carry
every figure; --values gives one CSV row per repetition. --columns time,ratio chooses the kinds of
figures: the tables, and the CSV and JSON fields. --programs test1,test3 and --techniques REGEX
(searched in the row label) choose rows."""

RUN_EPILOG = f"""\
Rounds: each round runs every (configuration, program) once, program by program, so that the runs
compared with each other follow each other, the configurations in the order of the round's row of a
Williams design (over a cycle each takes each position equally often; recorded). With --twin on
(the default) the first configuration runs once more in each round, as its own twin: its difference
from itself is the measured noise. A short calibration run of each predicts the time; without
--count it picks one count per program so that the rounds fill the --budget. Before the rounds, with
--counts on and valgrind installed, every native program runs twice under callgrind
({counts.LINES[0]} and {counts.LINES[1]} lines per batch). The build is not part of the budget. --cpu N
pins the programs to one processor. A calibration run is cut after a quarter of the budget, a
measured run after {timeouts.PREDICTION_FACTOR} times its prediction; both at least {timeouts.FLOOR:g} s and at
most {timeouts.CEILING:g} s (a measured run never under twice its prediction); --timeout replaces both.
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
    parser.add_argument("--stat", choices=stats.STATS, default="min",
                        help="headline figure of a cell (default: min)")
    parser.add_argument("--baseline", default="sprintf", metavar="TECHNIQUE",
                        help="technique of the relative columns (default: sprintf)")
    parser.add_argument("--reference", metavar="COLUMN",
                        help="column of the configuration comparison, as the report labels it, e.g. gcc, "
                             "'hostB mingw' or 'before gcc' (default: the first)")
    parser.add_argument("--columns", type=_kinds, default=selection.KINDS, metavar="KINDS",
                        help=f"the kinds of figures to print, e.g. time,ratio: {', '.join(selection.KINDS)} "
                             "(default: all)")
    parser.add_argument("--format", choices=(*FORMATS, *EXPORTS), default="markdown",
                        help="markdown (default), csv (one row per measurement), json, html (one page "
                             "with the chart inline), gbench (Google Benchmark's JSON) or bencher (Bencher's "
                             "metric format)")
    parser.add_argument("--chart", metavar="FILE",
                        help="also write a chart, FILE.png or FILE.svg (needs matplotlib)")
    parser.add_argument("--html", metavar="FILE",
                        help="also write the report as one HTML page, FILE.html, the chart inline")
    parser.add_argument("--programs", metavar="P,P", help="only these programs, e.g. test1,test3")
    parser.add_argument("--techniques", metavar="REGEX",
                        help="only the rows whose technique label matches (re.search), e.g. 'CharAry|sprintf'")
    parser.add_argument("--values", action="store_true",
                        help="with --format csv: one row per repetition, with its round; with --format gbench: "
                             "one iteration row per repetition")
    parser.add_argument("--fail-on", action="append", default=[], metavar="RULES",
                        help="exit with status 3 and list the regressions where a rule breaks, comparing against "
                             "--against REF, two results files, or else the --reference column: "
                             "instructions:+1%%, allocations:+0, slower:5%% (comma-separated or repeated)")
    parser.add_argument("--chart-metrics", nargs="+", type=_metric, default=list(chart.DEFAULT),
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
    p.add_argument("--budget", type=_seconds(MAX_BUDGET), default=run.BUDGET, metavar="SECONDS",
                   help="time for calibration and measurement without --count; it also sets the "
                        "timeouts (default: 75)")
    p.add_argument("--timeout", type=_seconds(MAX_BUDGET), metavar="SECONDS",
                   help="limit of one program run, calibration included, after which it counts as failed "
                        "(default: from the budget and the calibration, see below)")
    p.add_argument("--cpu", type=_positive(1 << 20, 0), metavar="N", help="pin the programs to processor N")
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
                        "callgrind, in the native configurations (default: on when valgrind is installed)")
    p.add_argument("--label", metavar="NAME",
                   help="name of this run in the results file, which its columns carry when files are merged "
                        "(default: the file's name)")
    p.add_argument("--against", metavar="REF",
                   help="also build REF (a git commit, branch or tag, or another source tree) for each preset "
                        "and measure it in the same rounds, as PRESET@REF; a table pairs each column with it")
    _report_options(p)

    p = commands.add_parser("report", help="print one table from one or more results files",
                            description="Prints one table from results files of this machine or others.",
                            epilog=REPORT_EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("files", nargs="*", metavar="FILE", help="results files (default: the newest in results/)")
    _report_options(p)

    p = commands.add_parser("test", help="configure, build and test presets (cmake --workflow)",
                            description="Runs cmake --workflow --preset P for each preset and sums up; "
                                        "the exit status is non-zero if any failed.")
    p.add_argument("--presets", nargs="+", metavar="PRESET", help="presets to test (default: all, in file order)")
    p.add_argument("--jobs", type=_positive(1024), metavar="N", help="parallel build jobs and tests")
    p.add_argument("--fresh", action="store_true", help="configure each build tree afresh")
    return top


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


def _metric(text):
    try:
        return metrics.named(text).name
    except UsageError as e:
        raise argparse.ArgumentTypeError(str(e).removeprefix("--chart-metrics: ")) from None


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


def emit(runs, args, chosen=filters.Filter(), reference=None):
    """Prints the report of the results files in the chosen format; writes the chart. reference:
    the reference column's label, args.reference when None."""
    t = filters.keep_rows(table.build(runs, args.stat, args.baseline, reference or args.reference, args.columns),
                          chosen)
    if args.format in EXPORTS:
        sys.stdout.write(export(t, args.format, args.values))
    elif args.values:
        sys.stdout.write(report_csv.render_values(t))
    elif args.format == "html":
        sys.stdout.write(report_html.render_table(t, _chart_svg(t, args)))
    else:
        sys.stdout.write(FORMATS[args.format].render(t))
    broken = regressions(t, getattr(args, "rules", []), args.format)
    sys.stdout.flush()
    if args.format != "markdown":
        for i, run_ in enumerate(runs, 1):
            for warning in run_.warnings:
                log(f"run {i} warning: {warning}")
    if args.chart:
        try:
            chart.write(t, args.chart, args.chart_metrics)
        except ChartError as e:
            log(str(e))
            return 1
        log(f"chart written to {args.chart}")
    if args.html:
        try:
            report_html.write(args.html, report_html.render_table(t, _chart_svg(t, args)))
        except OSError as e:
            log(f"{args.html}: cannot write the page: {e.strerror or e}")
            return 1
        log(f"HTML report written to {args.html}")
    return FAILED_RULE_STATUS if broken else 0


def _chart_svg(t, args):
    """The chart for the HTML page, or None (said why) where it cannot be drawn."""
    if not chart.available():
        log(chart.install_hint() + "; the page has no chart")
        return None
    try:
        return chart.svg_text(t, args.chart_metrics)
    except ChartError as e:
        log(f"{e}; the page has no chart")
        return None


def _check_values(args):
    if args.values and args.format not in ("csv", "gbench"):
        raise UsageError("--values needs --format csv or gbench")
    if args.values and "time" not in args.columns:
        raise UsageError("--values needs the time kind in --columns")


def _check_html(args):
    if args.html:
        report_html.check_path(args.html)
    if args.html and args.values:
        raise UsageError("--values prints CSV; --html writes the report's page, without values")


def _check_chart(args, warn):
    """Refuses a bad chart name at once; warns before a long run that the chart will be missing."""
    if args.chart:
        chart.check_path(args.chart)
        if warn and not chart.available():
            log(chart.install_hint() + "; the tables print all the same")


def cmd_report(args):
    args.rules = fail_on.parse(args.fail_on, changes.rule_metrics())
    files = args.files
    if not files:
        found = sorted(glob.glob(os.path.join(SOURCE_DIR, "results", "*.json")), key=os.path.getmtime)
        if not found:
            raise UsageError("no results file given, and none in results/")
        files = found[-1:]
    _check_values(args)
    _check_chart(args, warn=False)
    _check_html(args)
    runs = [table.Run(path, results.Results.load(path)) for path in files]
    rows = filters.recorded_rows(runs)
    chosen = filters.make(args.programs, args.techniques, list(rows))
    if chosen.active:
        filters.check(chosen, rows)
    return emit(runs, args, chosen)


def cmd_run(args):
    args.rules = fail_on.parse(args.fail_on, changes.rule_metrics())
    _check_values(args)
    _check_chart(args, warn=True)
    _check_html(args)
    with interrupt.Guard(on_signal=runner.end_programs) as guard:
        try:
            status = _run_and_report(args, guard)
        except interrupt.Interrupted as e:  # before the measurement started
            log(f"{e.name}: stopped")
            return e.status
        return interrupt.exit_status(guard.received) if guard.received else status


def request_of(args):
    """The plain values of strbench run's options."""
    return run.Request(presets=args.presets, allow_check_builds=args.allow_check_builds, count=args.count,
                       repetitions=args.repetitions, budget=args.budget, timeout=args.timeout, cpu=args.cpu,
                       build_root=args.build_root, jobs=args.jobs, no_build=args.no_build, results=args.results,
                       twin=args.twin == "on", counts=args.counts == "on", programs=args.programs,
                       techniques=args.techniques, baseline=args.baseline, reference=args.reference,
                       label=args.label, against=args.against)


def export(t, form, values=False):
    """The table in Google Benchmark's JSON or Bencher's format: a record per cell, named by program,
    technique, input set and column label, with its paired ratio against the baseline technique (none
    for the baseline itself). The context is that of the first results file: the machine that measured."""
    records = []
    for row, column, cell in t.cells():
        if cell.values is None:
            continue
        c = cell.relative_comparison if row.technique != t.baseline else None
        found = cell.counts or {}
        records.append(report_gbench.Record(
            row.program, row.technique, row.input_set, column.label, column.results["count"].get(row.program, 0),
            cell.values, cell.headline, t.stat, relative=c.median if c else None,
            relative_low=c.low if c else None, relative_high=c.high if c else None,
            instructions=found.get("instructions"), estimated_cycles=found.get("estimated_cycles"),
            allocations=found.get("allocations")))
    if form == "bencher":
        return report_gbench.render_bencher(records, t.baseline)
    first = t.runs[0].results if t.runs else None
    found = first.context if first else {}
    ctx = report_gbench.context(found.get("date", ""), found.get("host", ""), "strbench", found.get("cpu_count"),
                                first.cpu_mhz if first else None, first.caches if first else (),
                                found.get("load_average") or (), "release")
    return report_gbench.render(ctx, records, values)


def compared_cells(t):
    """The cells the --fail-on rules judge: each column against its REF build and each later results
    file against the first; with neither, each column against the reference column."""
    floors = {number: n.floor or 0.0 for number, n in t.noise.items()}
    labels = {}
    for column in t.columns:
        labels.setdefault(column.run, {})[column.name] = column.label
    rows = []
    for number, run_ in enumerate(t.runs, 1):
        if changes.ref_pairs(run_.results):
            rows += changes.against_ref(run_.results, labels[number], floors.get(number, 0.0))
    if len(t.runs) > 1:
        for number, run_ in enumerate(t.runs[1:], 2):
            rows += changes.across_files(t.runs[0].results, run_.results, labels.get(1, {}), labels.get(number, {}),
                                         t.baseline, t.stat, max(floors.get(1, 0.0), floors.get(number, 0.0)))
    if rows:
        return changes.fail_cells(rows)
    cells = []
    ref = t.columns[t.reference] if t.columns else None
    for row in t.rows:
        against = row.cells[t.reference] if ref else None
        for index, (column, cell) in enumerate(zip(t.columns, row.cells)):
            if index == t.reference or column.twin_of or cell.values is None or against.values is None:
                continue
            counts_before, counts_after = against.counts or {}, cell.counts or {}
            found = {name: fail_on.Change(counts_before.get(field), counts_after.get(field))
                     for field, name in changes.COUNT_NAMES.items()}
            c = cell.ratio_comparison
            cells.append(fail_on.Cell(f"{column.label} against {ref.label}", row.program, row.technique,
                                      row.input_set, found, c.median if c else None, c.low if c else None,
                                      c.high if c else None, c.verdict if c else None))
    return cells


def regressions(t, rules, form="markdown"):
    """Judges the rules; prints the "Regressions" section (after a markdown report, else on standard
    error) and returns the broken rules."""
    if not rules:
        return []
    cells = compared_cells(t)
    if not cells:
        log("--fail-on: nothing to compare (no --against, a single results file and a single column)")
        return []
    broken = fail_on.breaches(rules, cells)
    if not broken:
        log(f"--fail-on: every rule holds on {len(cells)} compared cells")
        return []
    lines = ["## Regressions", ""]
    for breach in broken:
        lines.append(f"- `{breach.rule.text}` broken by {len(breach.cells)} cell(s):")
        lines += [f"  - {c.program} {c.technique} set {c.input_set}, {c.label}: {figure}"
                  for c, figure in breach.cells]
    if form == "markdown":
        sys.stdout.write("\n" + "\n".join(lines) + "\n")
    else:
        for line in lines[2:]:
            log(f"regression: {line.strip()}")
    return broken


def _run_and_report(args, guard):
    finished = run.run(request_of(args), guard)
    if finished.data is None:
        return finished.status
    relative = os.path.relpath(finished.path)
    name = finished.path if relative.startswith("..") else relative
    if not finished.written:
        name += " (not written)"
    reference = args.reference
    measured = [c["name"] for c in finished.data.configurations]
    if reference is not None and reference not in measured:
        log(f"--reference {reference}: not measured; the configurations are compared with {measured[0]}")
        reference = measured[0]
    return max(finished.status, emit([table.Run(name, finished.data)], args, finished.chosen, reference))


def cmd_test(args):
    available = presets.load()
    names = run.choose(available, args.presets) if args.presets else list(available)
    return workflow.test(names, available, args.jobs, args.fresh)


def main(argv=None):
    args = parser().parse_args(argv)
    try:
        return {"run": cmd_run, "report": cmd_report, "test": cmd_test}[args.command](args)
    except REQUEST_ERRORS as e:
        log(str(e))
        return USAGE_STATUS
    except KeyboardInterrupt:
        log("interrupted")
        return 130
    except Exception as e:
        traceback.print_exc()
        log(f"failed: {type(e).__name__}: {e}")
        return FAULT_STATUS
