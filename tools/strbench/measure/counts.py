"""Counted work per line: each native program runs under callgrind, which dumps its counters at every
tick reading, so that each timed batch is a part of its own. Two runs with different counts give
the cost of one line as the difference of their batches divided by the difference of the counts:
what a batch spends once (the first calls' warm-up, the tick reading itself) cancels out."""
from __future__ import annotations

import concurrent.futures
import dataclasses
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

from strbench import children, leftovers
from strbench.measure import callgrind, runner
from strbench.data import callees, metrics, parse
from strbench.errors import CountError

# Lines per batch of the two runs.
LINES = (50, 550)
# A fixed simulated cache, the same on every host: 32 KiB 8-way L1s, an 8 MiB 16-way last level.
CACHE = ("--I1=32768,8,64", "--D1=32768,8,64", "--LL=8388608,16,64")
TIMEOUT = 600  # seconds of one run under callgrind, unless the caller gives its own
# The temporary directories of the runs under callgrind, in the system's temporary directory, named
# with the PID of the run that made them: a later run removes those of a killed one.
TEMPORARY_PREFIX = "strbench-callgrind-"
TEMPORARY_DIRS = leftovers.pattern(TEMPORARY_PREFIX)


@dataclasses.dataclass(frozen=True)
class PerLine:
    instructions: float
    estimated_cycles: float | None
    allocations: float
    # {callee group: instructions per line} (data/callees.py), summing to instructions; None where the
    # dumps carry no function costs
    callees: dict | None = None

    def record(self):
        """The fields of the results file's measurement (metrics.COUNTS, and "callees" where split)."""
        values = {m.field: getattr(self, m.field) for m in metrics.COUNTS}
        out = {m.field: None if values[m.field] is None else round(values[m.field], m.digits)
               for m in metrics.COUNTS}
        if self.callees is not None:
            out[callees.FIELD] = callees.rounded(self.callees)
        return out


def valgrind():
    """The valgrind program, or None."""
    return shutil.which("valgrind")


def unavailable(configuration):
    """Why a configuration's programs cannot be counted, or None."""
    if configuration.wine:
        return "runs under wine, which valgrind cannot run"
    if configuration.emulator:
        return f"runs under {configuration.runs_on}, which valgrind cannot run"
    if "-fsanitize" in (configuration.config.get("cxx_flags") or ""):
        return "a sanitizer build, which valgrind cannot run"
    return None


def command(tool, program, count, out_file):
    # --vgdb=no: no gdbserver FIFOs in the temporary directory, which a run cut by its timeout would leave.
    return [tool, "--tool=callgrind", "--vgdb=no", "--dump-before=PerfCnt_getTick*", "--combine-dumps=yes",
            "--cache-sim=yes", *CACHE, f"--callgrind-out-file={out_file}", program, f"-c{count}"]


def per_line(small, large, lines=LINES):
    """small, large: the parts of one batch in the runs with lines[0] and lines[1] lines."""
    span = lines[1] - lines[0]
    if span <= 0:
        raise ValueError(f"the second count must be larger: {lines}")
    cycles_small, cycles_large = (callgrind.estimated_cycles(p.totals) for p in (small, large))
    cycles = None if cycles_small is None or cycles_large is None else (cycles_large - cycles_small) / span
    instructions = (large.event("Ir") - small.event("Ir")) / span
    return PerLine(instructions, cycles, (large.allocations - small.allocations) / span,
                   _callees(small, large, span))


def _callees(small, large, span):
    """{group: instructions per line} of one batch, or None where either part's function costs do not
    add up to its total (a dump without cost lines)."""
    if any(sum(p.functions.values()) != p.event("Ir") or not p.functions for p in (small, large)):
        return None
    before, after = callees.split(small.functions), callees.split(large.functions)
    return {key: (after[key] - before[key]) / span for key in callees.KEYS}


# valgrind's own account of a failure, "==PID== valgrind: Unrecognised instruction at address 0x...",
# and the statistics it prints at the end of every run, which say nothing of why it ended.
_PID = re.compile(r"^==\d+==\s?")
_STATISTICS = re.compile(r"^(Events|Collected|I\s+refs|D\s+refs|LL?\s+refs|.* miss rate|LL misses)\s*:")
CANNOT_COUNT = "valgrind cannot count this build; run with --counts off for it"
SIGILL = -signal.SIGILL


def failure_text(stderr, returncode=None):
    """": " and why a run under valgrind failed, from its standard error: valgrind's own "valgrind:"
    lines where it wrote any, else the last lines before its statistics; the hint where valgrind met
    an instruction it cannot decode (a build for a newer processor, such as -march=native)."""
    lines = [_PID.sub("", line).strip() for line in parse.decode(stderr).splitlines()]
    lines = [line for line in lines if line and not _STATISTICS.match(line)]
    own = [line.rstrip(".") for line in lines if line.startswith("valgrind:")]
    text = "; ".join(own[:2]) if own else " / ".join(lines[-2:])
    undecodable = any("Unrecognised instruction" in line or "unhandled instruction" in line for line in lines)
    if undecodable or returncode == SIGILL:
        text = f"{text}; {CANNOT_COUNT}" if text else CANNOT_COUNT
    return parse.excerpt(": " + text) if text else ""


def batch_order(stderr):
    """[(technique, input set)] in the order the program timed them, from its verbose start lines: a
    technique's k-th batch is its input set k."""
    order, seen = [], {}
    for line in parse.decode(stderr).splitlines():
        if line.startswith("\t") and line.endswith(":start"):
            label = line[1:-len(":start")].strip()
            order.append((label, seen.get(label, 0)))
            seen[label] = seen.get(label, 0) + 1
    if not order:
        raise CountError("the verbose run printed no start line")
    return order


def batches(dump, expected):
    """The parts of the timed batches: the first part runs up to the first tick reading, then each
    batch and each stretch between two batches has its own, and the last part ends the program."""
    if len(dump.parts) != 2 * expected + 1:
        raise CountError(f"{len(dump.parts)} callgrind parts, not {2 * expected + 1} for {expected} batches")
    return dump.parts[1::2][:expected]


def count_program(tool, configuration, program, cpu=None, timeout=TIMEOUT, execute=runner.execute):
    """{(technique, input set): PerLine} of one program of a native configuration; execute(command, cpu,
    timeout) runs its verbose run and its runs under callgrind."""
    binary = configuration.counted_program(program)
    outcome = execute([binary, "-c1", "-v"], cpu, timeout)
    if outcome.timed_out:
        raise CountError(f"the verbose run timed out after {timeout:g} s")
    if outcome.too_long():  # before the exit status: the cap on its files ends such a run
        raise CountError(f"the verbose run {outcome.too_long()}")
    if outcome.returncode != 0:
        raise CountError(f"the verbose run failed: {runner.exit_text(outcome.returncode)}"
                         + runner.tail_text(outcome.stderr, 2))
    order = batch_order(outcome.stderr)
    parts = []
    with tempfile.TemporaryDirectory(prefix=leftovers.tag(TEMPORARY_PREFIX)) as tmp:
        # The program's path lands on its stack, and moves the alignment of its buffers, which changes
        # what strlen and the like execute: the same path length for every build counts them the same.
        same_length = os.path.join(tmp, os.path.basename(binary))
        os.symlink(os.path.abspath(binary), same_length)
        for lines in LINES:
            out_file = os.path.join(tmp, f"{program}-{lines}.out")
            outcome = execute(command(tool, same_length, lines, out_file), cpu, timeout, file_limit=None)
            if outcome.timed_out:
                raise CountError(f"callgrind -c{lines}: timed out after {timeout:g} s")
            if outcome.returncode != 0 or not os.path.exists(out_file):
                raise CountError(f"callgrind -c{lines}: {runner.exit_text(outcome.returncode)}"
                                 + failure_text(outcome.stderr, outcome.returncode))
            try:
                parts.append(batches(callgrind.read(out_file), len(order)))
            except callgrind.CallgrindError as e:
                raise CountError(f"callgrind -c{lines}: {e}") from None
    return {cell: per_line(small, large) for cell, small, large in zip(order, *parts)}


def version(tool):
    try:
        return children.run([tool, "--version"], capture_output=True, text=True, timeout=30).stdout.strip()
    except (OSError, subprocess.SubprocessError):
        return None


NO_VALGRIND = "valgrind is not installed (Debian: valgrind; --counts off measures without counts)"


def _completed(futures):
    """The futures as they complete, waiting in steps of children.POLL: a signal's handler runs in
    time, whatever thread took it."""
    pending = set(futures)
    while pending:
        done, pending = concurrent.futures.wait(pending, children.POLL, concurrent.futures.FIRST_COMPLETED)
        yield from done


def count_all(configurations, programs, cpu=None, jobs=1, log=None, timeout=TIMEOUT, execute=runner.execute):
    """Counts every native (configuration, program), jobs at a time. Returns the "counts" section of
    the results file and {(configuration, program, technique, input set): PerLine}. A configuration
    whose programs could not all be counted is "failed", with each program's reason ("failures"), or
    one "reason" for all where valgrind is missing. execute: count_program's, for the tests."""
    tool = valgrind()
    section = {"tool": None, "lines": list(LINES), "cache": " ".join(c.lstrip("-") for c in CACHE),
               "cycles": metrics.CYCLES_TEXT, "configurations": {}}
    found = {}
    if tool is None:
        for c in configurations:
            reason = unavailable(c)
            section["configurations"][c.name] = ({"status": "unavailable", "reason": reason} if reason
                                                 else {"status": "failed", "reason": NO_VALGRIND})
        return section, found
    section["tool"] = version(tool)
    start = time.monotonic()
    work = []
    for c in configurations:
        reason = unavailable(c)
        section["configurations"][c.name] = ({"status": "unavailable", "reason": reason} if reason
                                             else {"status": "measured", "failures": []})
        if not reason:
            work += [(c, p) for p in programs]
    with concurrent.futures.ThreadPoolExecutor(max(1, jobs)) as pool:
        futures = {}
        try:
            with children.quiet():  # the pool's threads, which its submits start
                for c, p in work:
                    futures[pool.submit(count_program, tool, c, p, cpu, timeout, execute)] = (c, p)
            for future in _completed(futures):
                c, p = futures[future]
                try:
                    cells = future.result()
                except (CountError, OSError) as e:
                    entry = section["configurations"][c.name]
                    entry["status"] = "failed"
                    entry["failures"].append({"program": p, "message": parse.excerpt(str(e))})
                    if log:
                        log(f"{c.name} {p}: counting failed: {e}")
                    continue
                for (technique, input_set), counts in cells.items():
                    found[c.name, p, technique, input_set] = counts
        except BaseException:  # a signal: start none of the programs still queued
            pool.shutdown(wait=False, cancel_futures=True)
            raise
    for entry in section["configurations"].values():
        if entry["status"] == "measured":
            del entry["failures"]
        elif entry.get("failures"):
            entry["failures"].sort(key=lambda f: programs.index(f["program"]))
    section["seconds"] = round(time.monotonic() - start, 1)
    return section, found
