"""Command line: strbench run | report | test | try (a run of the user's technique files). The options
become typed values once (options.py); the commands call the layers (measure.run, analysis.analyse,
report.output) and turn what happened into one exit status (gravest)."""
from __future__ import annotations

import glob
import os
import sys
import traceback

from strbench import children, log, options, results_dir, write
from strbench.analysis import analyse, table
from strbench.build import presets, workflow
from strbench.data import filters, journal
from strbench.data.results import Results
from strbench.errors import REQUEST_ERRORS, ChartError, UsageError
from strbench.measure import interrupt, run
from strbench.report import document, formats, output, plot

OK_STATUS = 0
FAILED_STATUS = 1  # a program run failed, or an output could not be written
USAGE_STATUS = 2  # a request that cannot be carried out
FAILED_RULE_STATUS = 3  # a --fail-on rule broken: regressions
FAULT_STATUS = 4  # a fault of the tool or of the system: the traceback is printed
# The statuses from the least to the gravest; a signal's 128 + its number is graver than any.
PRECEDENCE = (OK_STATUS, FAILED_STATUS, FAILED_RULE_STATUS, USAGE_STATUS, FAULT_STATUS)


def gravest(*statuses):
    """The one exit status of several outcomes: a signal's, then a fault's, a refused request's, a broken
    rule's, a failure's, else 0. So a broken rule's 3 is never hidden by an output that failed later."""
    return max(statuses, key=lambda s: (s > 128, PRECEDENCE.index(s) if s in PRECEDENCE else len(PRECEDENCE)))


def check_outputs(report, warn):
    """Refuses what the report options cannot do and output files that cannot be written, before
    anything is measured; warns before a long run that the chart will be missing."""
    report.check()
    if report.chart:
        plot.check_path(report.chart)
        if warn and not plot.available():
            log(plot.install_hint() + "; the tables print all the same")
    if report.html:
        output.check_page(report.html)
    if report.html and report.values:
        raise UsageError("--values prints CSV; --html writes the report's page, without values")


def emit(runs, report, chosen=filters.Filter(), reference=None):
    """Analyses the results files (table.Run objects), prints the report in the chosen format, judges
    the rules, writes the chart and the page. reference: the reference column's label, the option's when
    None. Returns the exit status."""
    found = analyse.analyse(runs, report.analysis_options(chosen, reference))
    out = output.Output(found, report.values, report.chart_metrics)
    encoding = getattr(sys.stdout, "encoding", None)
    text, escaped = output.for_stream(out.text(report.form), report.form, encoding)
    if escaped:
        log(f"standard output is {encoding}: the report's characters it lacks are escaped; PYTHONIOENCODING=utf-8 "
            "(or a UTF-8 locale) prints them")
    printed = write(sys.stdout, text)
    status = _judged(found, formats.terminal(report.form))
    if not printed:
        log("the report cannot be written to standard output")
        status = gravest(status, FAILED_STATUS)
    if not formats.terminal(report.form):
        for i, run_ in enumerate(found.runs, 1):
            for warning in run_.warnings:
                log(f"run {i} warning: {warning}")
            for line in document.not_measured_lines(run_):
                log(f"run {i}: {line.replace('**', '')}")
    if report.chart:
        try:
            out.write_chart(report.chart)
        except ChartError as e:
            log(str(e))
            status = gravest(status, FAILED_STATUS)
        else:
            log(f"chart written to {report.chart}")
    if report.html:
        try:
            out.write_page(report.html)
        except OSError as e:
            log(f"{report.html}: cannot write the page: {e.strerror or e}")
            status = gravest(status, FAILED_STATUS)
        else:
            log(f"HTML report written to {report.html}")
    return status


def _judged(found, terminal):
    """Says how the --fail-on rules fared, the broken ones on standard error unless the text carries
    them to a terminal (a report sent to a file leaves the log its regressions); FAILED_RULE_STATUS
    where one broke."""
    if not found.options.rules:
        return OK_STATUS
    one_sided = sum(row.side is not None for t in found.changes for row in t.rows)
    if not found.compared and (len(found.runs) > 1 or found.changes):
        log("--fail-on: the results have no cell in common (the same configuration, program, technique and input "
            "set on both sides): nothing to judge the rules on")
        return USAGE_STATUS
    if not found.compared:
        log("--fail-on: nothing to compare (no --against, a single results file and a single column)")
        return OK_STATUS
    unjudged = f"; {one_sided} cells of one side only not judged" if one_sided else ""
    if not found.breaches:
        log(f"--fail-on: every rule holds on {len(found.compared)} compared cells{unjudged}")
        return OK_STATUS
    if unjudged:
        log(f"--fail-on: {len(found.compared)} compared cells{unjudged}")
    if not (terminal and sys.stdout.isatty()):
        for line in document.regression_lines(found.breaches):
            log(f"regression: {line.strip()}")
    return FAILED_RULE_STATUS


def cmd_report(command):
    report = command.report
    files = command.files
    # A run killed outright left its rounds in a journal: into its results file first.
    for path in files:
        if os.path.exists(journal.path_of(path)):
            journal.recover(journal.path_of(path), log)
    if not files:
        journal.recover_all(results_dir(), log)
        found = sorted(glob.glob(os.path.join(results_dir(), "*.json")), key=os.path.getmtime)
        if not found:
            raise UsageError("no results file given, and none in results/")
        files = found[-1:]
    check_outputs(report, warn=False)
    runs = [table.Run(path, Results.load(path)) for path in files]
    rows = filters.recorded_rows(m for r in runs for m in r.results.measurements)
    chosen = filters.make(report.programs, report.techniques, list(rows))
    if chosen.active:
        filters.check(chosen, rows)
    return emit(runs, report, chosen)


def cmd_run(command):
    check_outputs(command.report, warn=True)
    with interrupt.Guard(on_signal=children.end_all) as guard:
        try:
            status = _run_and_report(command, guard)
        except interrupt.Interrupted as e:  # before the measurement started
            log(f"{e.name}: stopped")
            return e.status
        return interrupt.exit_status(guard.received) if guard.received else status


def _run_and_report(command, guard):
    finished = run.run(command.request, guard)
    if finished.data is None:
        return finished.status
    relative = os.path.relpath(finished.path)
    name = finished.path if relative.startswith("..") else relative
    if not finished.written:
        name += " (not written)"
    reference = command.request.reference
    measured = [c.name for c in finished.data.configurations]
    if reference is not None and reference not in measured:
        log(f"--reference {reference}: not measured; the configurations are compared with {measured[0]}")
        reference = measured[0]
    return gravest(finished.status, emit([table.Run(name, finished.data)], command.report, finished.chosen, reference))


def cmd_test(command):
    available = presets.load()
    names = run.choose(available, command.presets) if command.presets else list(available)
    with interrupt.Guard(on_signal=children.end_all) as guard:
        try:
            status = workflow.test(names, available, command.jobs, command.fresh)
        except interrupt.Interrupted as e:
            log(f"{e.name}: stopped")
            return e.status
        return interrupt.exit_status(guard.received) if guard.received else status


COMMANDS = {options.RunCommand: cmd_run, options.ReportCommand: cmd_report, options.TestCommand: cmd_test}


def main(argv=None):
    try:
        command = options.parse(argv)
        return COMMANDS[type(command)](command)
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
    finally:
        children.kill_all()  # a child that a stop's grace has not ended yet
        children.forget()
