"""strbench: builds the benchmark programs in several configurations, runs them and compares.

The call chain, the configuration record the tool reads and the checklists for changes are in
docs/architecture.md. Imports go down only: cli -> (measure, report) -> analysis -> stats -> data;
measure -> build -> data. The modules, one role each, by folder:

  cli           the command line: run | report | test | try; the layers called, one exit status of what happened
  options       the command line's options, typed once (RunCommand, which try makes too, ReportCommand, TestCommand)
  errors        the error types every module raises
  children      the tool's child processes: each in a session of its own, ended with its group and with the tool;
                recorded while they run, so that the next run ends what a SIGKILLed tool left running
  leftovers     what a killed run leaves, named with its PID: removed by a later run once it is gone

  data/         the results and what they are made of
    results     the results file: recording, saving atomically, loading and checking; typed records
    journal     a run's rounds appended as they end, recovered into the results file after a kill
    checks      what the presets and results files share: JSON read within a depth, the checks of values
    parse       a program's report into rows and cells
    known_rows  the rows each program can print (rows.json, the one table of rows)
    context     the machine: host, processor, load, governors, and the warnings about them
    metrics     the table of metrics: each metric's name, kind, field, titles, legend and format
    filters     --programs, --techniques and --baseline, and the checks made before a run

  build/        the programs built
    presets     CMakePresets.json and CMakeUserPresets.json, and what each preset needs installed
    cmake       configuring and building a preset; its strbench-config.json as a Configuration
    lock        a lock per build tree, held by a run from the configure step to its end
    workflow    the test command: cmake --workflow per preset
    source_ref  --against REF: a commit or another source tree, its sources laid out for a run, its label
    against     --against REF: REF's build jobs beside each preset's, a REF that does not build refused
    try_tree    strbench try: a preset's try tree with the technique files, its build and line check

  measure/      the run command
    run         the run's phases: presets, builds, counts, calibration, the rounds, the results file
    runner      running one program: its outcome, its report or why there is none; the wine servers
    calibration the short runs that predict each program's time, and the design planned from them
    design      the measuring design: the budget spent on short, finely interleaved runs; the pacer
    counts      instructions, estimated cycles and allocations per line under callgrind
    callgrind   the reader of callgrind's output files
    timeouts    how long a program may run
    interrupt   the signal guard: a signal ends the running programs and stops the rounds
    progress    progress lines on standard error

  stats/        one module per statistic
    summary     the statistics of a cell
    paired      paired comparisons: the sign or signed-rank test, the interval, verdicts, the noise floor
    correction  the table-wide error rate: Benjamini-Hochberg over a table's verdicts
    sensitivity the smallest difference a run can see, per twin cell, and the test that sees more
    power       no verdict of same without the power for one: the reasons, and what would help
    position    the position-effect check: the twin against its original by which ran first
    crossrun    two saved runs compared: the change of the within-run ratio to the baseline technique
    mann_whitney, signed_rank
                the rank tests: Mann-Whitney's U with the Hodges-Lehmann shift, Wilcoxon's signed ranks
    noise       the noise check held out: the twin judged with the floor of the other half of the rounds
    fit         a length sweep: fixed and per-byte cost per technique, bends, where techniques cross
    order       the configurations' order in each round: a Williams design

  analysis/     everything a report shows, computed once
    analyse     the analysis step: the results files in, an Analysis out, which every output reads
    table       several results files merged into one table of cells, its verdicts and its noise
    selection   --reference and --columns: the reference column, the kinds of figures shown
    changes     did a change help: each column against its REF build, or two saved runs, cell by cell
    fail_on     --fail-on RULES: the rules, and the compared cells that break them
    sweep       the swept programs of a report: the fits of each configuration, the crossings
    techniques  strbench try's rows against sprintf and the fastest suite row, per configuration
    findings    what a run says, from the verdicts and the counts only
    fields      the figures of a cell under the stable names of the CSV and JSON reports

  report/       the outputs of an analysis
    output      one analysis's outputs: a format's text, the chart, the page; document and chart once
    formats     the output formats by name, each a module with text(output)
    document    the report as plain data: context, noise, findings, tables, legend, hints, regressions
    markdown, html
                the document as markdown, and as one self-contained HTML page
    csv, json   the figures, one record per cell (JSON with the findings and the sweeps)
    gbench, bencher
                Google Benchmark's JSON and Bencher's metrics, from one record per cell
    chart       the chart of what holds: each technique against the baseline, per program (matplotlib)
    chart_sweep a length sweep's chart: cost per line against length, log-log (matplotlib)
    plot        what the charts share: matplotlib on demand, the chart's file names
"""
import os
import pathlib
import sys

# The repository: this package lives in <source>/tools/strbench.
SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]

PROGRAMS = ("test1", "test2", "test3", "test4", "test5")

# The folders of a source tree that hold its results files and its build trees (a preset without a
# binaryDir builds in build/PRESET); --results and --build-root choose others.
RESULTS_FOLDER = "results"
BUILD_FOLDER = "build"


def results_dir(source_dir=SOURCE_DIR):
    """Where the results files go by default."""
    return os.path.join(source_dir, RESULTS_FOLDER)


def build_root_of(given=None, source_dir=SOURCE_DIR):
    """The folder of the build trees, absolute: given (--build-root), else the source tree's."""
    return os.path.abspath(given or os.path.join(source_dir, BUILD_FOLDER))


def log(message, stream=None):
    """One line of the tool's own output, "strbench: message", on stderr unless stream is given."""
    write(stream or sys.stderr, f"strbench: {message}\n")


def write(stream, text):
    """Writes text to stream and flushes it; whether it was written. A stream that cannot be written
    any more (EIO once the terminal hung up, a closed pipe) is pointed at /dev/null: the tool goes on
    and saves what it measured, and its exit, which flushes the stream once more, does not fail."""
    try:
        stream.write(text)
        stream.flush()
        return True
    except OSError:
        try:
            devnull = os.open(os.devnull, os.O_WRONLY)
            try:
                os.dup2(devnull, stream.fileno())
            finally:
                os.close(devnull)
            stream.flush()  # what was kept in its buffer, to /dev/null
        except (OSError, ValueError):  # a stream without a descriptor of its own
            pass
        return False


def unwritable(path):
    """Why a file cannot be written at path, or None. Missing directories do not count: the writers
    create them."""
    if os.path.isdir(path):
        return "is a directory"
    if os.path.exists(path) and not os.access(path, os.W_OK):
        return "is not writable"
    directory = os.path.dirname(os.path.abspath(path))
    while not os.path.exists(directory):
        directory = os.path.dirname(directory)
    if not os.path.isdir(directory):
        return f"{directory} is not a directory"
    if not os.access(directory, os.W_OK | os.X_OK):
        return f"cannot write in {directory}"
    return None


def check_output(path, suffixes, wrong_suffix, error, option=""):
    """Raises error (a type) before a report or a long run where an output file has none of the
    suffixes (saying wrong_suffix) or cannot be written at path; option: the option's name first."""
    if os.path.splitext(path)[1].lower() not in suffixes:
        raise error(f"{option}{path}: {wrong_suffix}")
    problem = unwritable(path)
    if problem:
        raise error(f"{option}{path}: {problem}")
