"""The results file: context, configurations, count, repetitions and every repetition's value.
Results owns the format: it is made empty for a run and filled through its methods, loaded (older
versions upgraded), validated and saved. Readers get typed records (Configuration, Measurement,
Machine, ...), never the file's dictionaries."""
from __future__ import annotations

import collections.abc
import copy
import dataclasses
import json
import os
import re
import tempfile

from strbench import leftovers, unwritable
from strbench.data import callees, checks, filters, metrics, parse
from strbench.errors import ResultsError

FORMAT = "strbench-results"
# 2: the twin configuration, the callgrind counts and their per-line figures in each measurement.
# 3: the configurations' order in each round ("order", the design, and "orders").
FORMAT_VERSION = 3
PLACEMENTS = "placement_offsets"  # a measurement's, where its side ran placement variants
# A measurement's ratios to the other members of its in-process runs, each placement variant's median
# over the runs that took it: {other configuration: [ratio or None per variant]}.
PAIRS = "placement_pairs"
# Added within version 3, absent from the files recorded before: the context's "cpu_mhz" and "caches";
# "not_measured", the configurations asked for that were skipped or failed to build; a measurement's
# "callees", its instructions per line by callee group (data/callees.py).
ORDER_DESIGN = "williams"  # order.round_order
COUNT_FIELDS = metrics.COUNT_FIELDS
# measured: every program counted; failed: some or all could not be ("failures", or "reason" for the
# whole configuration); unavailable: the configuration cannot run under valgrind.
COUNT_STATUSES = ("measured", "failed", "unavailable")
OFF = "off"  # the counts note of a run made with --counts off
# A REF build's configuration names the configuration it pairs with (--against REF).
REF_OF = "ref_of"
# What timed a measurement: its programs (the default, absent from the file), or the in-process host.
INSTRUMENTS = ("programs", "in-process")
# The temporary files of save and check_writable beside a results file, named with the PID of the run
# that wrote them: a later run removes those of a killed one.
TEMPORARY_FILES = leftovers.pattern(r".+\.", r"\.(?:tmp|check)")

# What became of a configuration asked for that was not measured: skipped, as it cannot be built here
# (with the packages that would bring what it lacks), or failed to configure or build.
NOT_MEASURED_OUTCOMES = ("skipped", "failed")


def not_measured_entry(name, outcome, reason, packages=()):
    """A "not_measured" entry of the file."""
    return {"name": name, "outcome": outcome, "reason": reason, "packages": list(packages)}


def new(context, configurations, count, repetitions, **extra):
    """configurations: cmake.BuildTree objects; count: {program: N}."""
    return {
        "format": FORMAT,
        "format_version": FORMAT_VERSION,
        "context": context,
        "count": dict(count),
        "repetitions": repetitions,
        "partial": False,  # true: interrupted after "rounds_done" of the repetitions
        "rounds_done": 0,
        "order": ORDER_DESIGN,
        "orders": [],  # each round's configuration names, in the order they ran
        **extra,
        "configurations": [{"name": c.name, "runs_on": c.runs_on, "config": c.config, "programs": {}}
                           for c in configurations],
        "measurements": [],
    }


def ns(microseconds):
    return None if microseconds is None else round(microseconds * 1000.0, 3)


class Recorder:
    """Fills a results dict (or a Results), one program report at a time."""

    def __init__(self, results):
        self.results = results._data if isinstance(results, Results) else results
        self._configurations = {c["name"]: c for c in results["configurations"]}
        self._measurements = {}
        self._rounds = {}  # {(configuration, program): rounds in which it ran}
        self._instruments = {}  # {(configuration, program): what times it}, where not its programs

    def timed_by(self, configuration, program, instrument):
        """The cells of (configuration, program) are timed by instrument (measure/in_process.py)."""
        self._instruments[configuration, program] = instrument

    def _ran(self, configuration, program, repetition):
        if repetition is not None:
            key = (configuration, program)
            self._rounds[key] = max(self._rounds.get(key, 0), repetition + 1)

    @property
    def measured(self):
        """Whether any program ran in a round (calibration does not count)."""
        return bool(self._rounds)

    def _program(self, configuration, program):
        programs = self._configurations[configuration]["programs"]
        return programs.setdefault(program, {"heading": None, "note": None, "input_sets": None,
                                             "techniques": None, "failures": []})

    def add(self, configuration, program, repetition, report):
        """Records a report's values; returns why it was refused instead (its rows are not those of the
        program's first report), or None."""
        self._ran(configuration, program, repetition)
        entry = self._program(configuration, program)
        if entry["techniques"] is None:
            entry.update(heading=report.heading, note=report.note, input_sets=report.input_sets,
                         techniques=report.labels())
            if report.lengths is not None:  # a length sweep: the bytes of each input set
                entry["lengths"] = list(report.lengths)
        elif entry["techniques"] != report.labels() or entry["input_sets"] != report.input_sets:
            message = "the report's rows differ from the first repetition's"
            self.fail(configuration, program, repetition, message)
            return message
        for row in report.rows:
            for input_set, value in enumerate(row.cells):
                key = (configuration, program, row.label, input_set)
                m = self._measurements.get(key)
                if m is None:
                    m = {"configuration": configuration, "program": program, "technique": row.label,
                         "input_set": input_set, "values_ns": [None] * self.results["repetitions"]}
                    if (configuration, program) in self._instruments:
                        m["instrument"] = self._instruments[configuration, program]
                    self._measurements[key] = m
                    self.results["measurements"].append(m)
                m["values_ns"][repetition] = ns(value)
        return None

    def revise(self, configuration, program, repetition, report):
        """Puts a report's values in place of those recorded for round repetition, where one was: a
        round that failed or was refused stays so."""
        for row in report.rows:
            for input_set, value in enumerate(row.cells):
                m = self._measurements.get((configuration, program, row.label, input_set))
                if m is not None and m["values_ns"][repetition] is not None and value is not None:
                    m["values_ns"][repetition] = ns(value)

    def placements(self, configuration, program, offsets):
        """Records the placement offsets of a program's cells: {(technique, input set): [offset or None
        per variant]}."""
        for (technique, input_set), values in offsets.items():
            m = self._measurements.get((configuration, program, technique, input_set))
            if m is not None:
                m[PLACEMENTS] = [None if v is None else round(v, 6) for v in values]

    def placement_pairs(self, configuration, program, pairs):
        """Records the per-variant ratios of a program's cells to the other members of their runs:
        {(technique, input set): {other configuration: [ratio or None per variant]}}."""
        for (technique, input_set), others in pairs.items():
            m = self._measurements.get((configuration, program, technique, input_set))
            if m is not None:
                m[PAIRS] = {name: [None if v is None else round(v, 6) for v in values]
                            for name, values in others.items()}

    def round_order(self, repetition, names):
        """The configuration names of round repetition (0-based) in the order they run."""
        orders = self.results["orders"]
        del orders[repetition:]
        orders.append(list(names))

    def fail(self, configuration, program, repetition, message):
        """repetition: the round (0-based), or None for calibration."""
        self._ran(configuration, program, repetition)
        entry = self._program(configuration, program)
        entry["failures"].append({"repetition": repetition, "message": parse.excerpt(message)})

    def stopped(self, rounds_done, signal_name=None, error=None):
        """Marks the results partial, stopped by a signal (its name) or by an error (its text). Each
        measurement keeps the values of the rounds its program ran in, the unfinished round's
        included, so that a cell counts only the runs it had."""
        self.results.update(partial=True, rounds_done=rounds_done, interrupted_by=signal_name)
        if error is not None:
            self.results["error"] = error
        for m in self.results["measurements"]:
            m["values_ns"] = m["values_ns"][:self._rounds.get((m["configuration"], m["program"]), 0)]
        del self.results["orders"][max(self._rounds.values(), default=0):]


def add_counts(results, found):
    """found: {(configuration, program, technique, input set): counts.PerLine}. A counted cell without
    a timed measurement gets one without values."""
    index = {(m["configuration"], m["program"], m["technique"], m["input_set"]): m
             for m in results["measurements"]}
    for key, per_line in found.items():
        m = index.get(key)
        if m is None:
            configuration, program, technique, input_set = key
            m = {"configuration": configuration, "program": program, "technique": technique,
                 "input_set": input_set, "values_ns": [None] * results["repetitions"]}
            results["measurements"].append(m)
            index[key] = m
        m.update(per_line.record())
    section = results.get("counts") or {}
    for name, entry in section.get("configurations", {}).items():
        if entry.get("status") not in ("measured", "failed") or entry.get("reason"):
            continue
        failed = {f["program"] for f in entry.get("failures", [])}
        uncounted = {}
        for m in results["measurements"]:
            if (m["configuration"] == name and m["program"] not in failed and m.get("instructions") is None
                    and any(v is not None for v in m["values_ns"])):
                uncounted.setdefault(m["program"], []).append(f"{m['technique']} set {m['input_set']}")
        for program, cells in uncounted.items():
            entry.setdefault("failures", []).append(
                {"program": program, "message": f"no count of {len(cells)} timed cell(s): {', '.join(cells[:3])}"
                                                + (", ..." if len(cells) > 3 else "")})
        if entry.get("failures"):
            entry["status"] = "failed"


def missing_reason(note, failure):
    """Why a cell has no count: its configuration's counts note ("off", "unavailable" and the like),
    its program's counting failure, or that it was not counted."""
    if note is not None:
        return note
    if failure is not None:
        return f"counting failed: {failure}"
    return "not counted"


def default_path(directory, context):
    host = re.sub(r"[^A-Za-z0-9_.-]+", "_", context.get("host") or "host")
    stamp = re.sub(r"[^0-9T]", "", (context.get("date") or "")[:19]).replace("T", "-")
    return os.path.join(directory, f"strbench-{host}-{stamp}.json")


def check_writable(path):
    """Raises ResultsError now, before a long run, if the results file cannot be written later: a
    temporary file is written beside it (beside a symbolic link's target) and removed, with any directory
    made for it."""
    path = os.path.realpath(path)
    problem = unwritable(path)
    if problem:
        raise ResultsError(f"{path}: {problem}")
    directory = os.path.dirname(os.path.abspath(path))
    made = []
    while not os.path.exists(directory):
        made.append(directory)
        directory = os.path.dirname(directory)
    try:
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        handle, tmp = tempfile.mkstemp(prefix=leftovers.tag(os.path.basename(path) + "."), suffix=".check",
                                       dir=os.path.dirname(os.path.abspath(path)))
        with os.fdopen(handle, "w", encoding="utf-8") as f:
            f.write("{}\n")
        os.remove(tmp)
    except OSError as e:
        raise ResultsError(f"{path}: cannot write the results there: {e.strerror or e}") from None
    finally:
        for made_dir in made:
            try:
                os.rmdir(made_dir)
            except OSError:
                pass


def make_folder(path):
    """The folder of the results file at path, made where it is missing (a fresh clone has no results/):
    the journal beside the file is written from the first round."""
    os.makedirs(os.path.dirname(os.path.realpath(path)), exist_ok=True)


def _file_mode(path):
    """The mode of the file being replaced, or what open() would give a new one."""
    try:
        return os.stat(path).st_mode & 0o7777
    except OSError:
        umask = os.umask(0)
        os.umask(umask)
        return 0o666 & ~umask


def save(results, path):
    """Writes atomically: a temporary file beside the target, synced, then renamed over it. On any
    failure the earlier file is untouched and the temporary file is gone."""
    text = json.dumps(results, indent=1, ensure_ascii=False) + "\n"
    path = os.path.realpath(path)  # a symbolic link is written through, not replaced
    directory = os.path.dirname(path)
    tmp = None
    try:
        os.makedirs(directory, exist_ok=True)
        fd, tmp = tempfile.mkstemp(dir=directory, prefix=leftovers.tag("." + os.path.basename(path) + "."),
                                   suffix=".tmp")
        with open(fd, "w", encoding="utf-8") as f:
            os.fchmod(f.fileno(), _file_mode(path))
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
        tmp = None
        _sync_directory(directory)
    except OSError as e:
        raise ResultsError(f"{path}: cannot write the results: {e.strerror or e}") from None
    finally:
        if tmp is not None:
            try:
                os.remove(tmp)
            except OSError:
                pass


def _sync_directory(directory):
    """Makes the rename itself durable; not every file system can."""
    try:
        fd = os.open(directory, os.O_RDONLY)
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError:
        pass
    finally:
        os.close(fd)


def _nonnegative(v):
    """None (no value) or a finite number, 0 to checks.MAX_NUMBER, that is not a bool."""
    return v is None or checks.number(v)


def _whole(v, low):
    return checks.whole(v, low)


def _check_program(entry):
    """A configuration's entry of one program: what the report reads of it, or a reason it is bad."""
    if not isinstance(entry, dict):
        return "is not an object"
    for key in ("heading", "note"):
        if entry.get(key) is not None and not isinstance(entry[key], str):
            return f"has a bad {key!r}"
    if entry.get("techniques") is not None and not checks.texts(entry["techniques"]):
        return "has bad 'techniques' (a list of row labels)"
    if entry.get("input_sets") is not None and not _whole(entry["input_sets"], 1):
        return "has a bad 'input_sets' (a whole number, 1 or more)"
    lengths = entry.get("lengths")
    if lengths is not None and not (isinstance(lengths, list) and all(_whole(n, 0) for n in lengths)):
        return "has bad 'lengths' (a list of whole numbers of bytes)"
    failures = entry.get("failures", [])
    if not isinstance(failures, list) or not all(isinstance(f, dict) and isinstance(f.get("message"), str)
                                                 for f in failures):
        return "has bad 'failures' (a list of objects with a 'message' string)"
    return None


def _check_counts(section, bad):
    if section is None:
        return
    if not isinstance(section, dict) or not isinstance(section.get("configurations"), dict):
        bad("bad 'counts' (an object with 'configurations')")
    lines = section.get("lines")
    if not (isinstance(lines, list) and len(lines) == 2 and all(_whole(n, 1) for n in lines)
            and lines[0] < lines[1]):
        bad("bad 'counts.lines' (two counts, the second larger)")
    for name, entry in section["configurations"].items():
        if not isinstance(entry, dict) or entry.get("status") not in COUNT_STATUSES:
            bad(f"bad 'counts' of configuration {name!r} (status one of {', '.join(COUNT_STATUSES)})")
        if entry.get("reason") is not None and not isinstance(entry["reason"], str):
            bad(f"bad 'counts' reason of configuration {name!r}")
        failures = entry.get("failures", [])
        if not isinstance(failures, list) or not all(isinstance(f, dict) and isinstance(f.get("program"), str)
                                                     and isinstance(f.get("message"), str) for f in failures):
            bad(f"bad 'counts' failures of configuration {name!r} (objects with 'program' and 'message')")


def _unknown_cell(entries, m):
    """Why timed measurement m names a cell that its configuration's programs (their entries) do not
    have: a program without an entry, a technique its entry does not list, an input set past its count;
    None where it has it. A cell counted but never timed (add_counts) is the counts' own: its program
    may have no entry, which only a timed run records."""
    if all(v is None for v in m["values_ns"]):
        return None
    entry = entries.get(m["program"])
    if entry is None:
        return f"program {m['program']!r} is not one of its configuration's ({', '.join(entries) or 'none'})"
    if entry.get("techniques") is not None and m["technique"] not in entry["techniques"]:
        return f"technique {m['technique']!r} is not one of {m['program']}'s rows"
    if entry.get("input_sets") is not None and m["input_set"] >= entry["input_sets"]:
        return f"input set {m['input_set']} of a program with {entry['input_sets']}"
    return None


def validate(data, origin):
    """The data of a results file, or ResultsError with the first thing wrong in it."""

    def bad(message):
        raise ResultsError(f"{origin}: {message}")

    if not isinstance(data, dict) or data.get("format") != FORMAT:
        bad("not a strbench results file")
    version = data.get("format_version")
    if not _whole(version, 1):
        bad(f"bad format_version {version!r}")
    if version > FORMAT_VERSION:
        bad(f"format version {version} is newer than this strbench reads ({FORMAT_VERSION})")
    for key, kind in (("context", dict), ("count", dict), ("configurations", list), ("measurements", list)):
        if not isinstance(data.get(key), kind):
            bad(f"missing or bad {key!r}")
    if not _whole(data.get("repetitions"), 1):
        bad("missing or bad 'repetitions' (a whole number, 1 or more)")
    if not all(isinstance(p, str) and _whole(n, 1) for p, n in data["count"].items()):
        bad("bad 'count' (each program's count a whole number, 1 or more)")
    if not isinstance(data.get("partial", False), bool):
        bad(f"bad 'partial' {data['partial']!r} (true or false)")
    rounds_done = data.get("rounds_done")
    if rounds_done is not None and not (_whole(rounds_done, 0) and rounds_done <= data["repetitions"]):
        bad(f"bad 'rounds_done' {rounds_done!r} (a whole number, 0 to the repetitions)")
    if data.get("interrupted_by") is not None and not isinstance(data["interrupted_by"], str):
        bad(f"bad 'interrupted_by' {data['interrupted_by']!r} (a signal name)")
    if not isinstance(data.get("recovered", False), bool):
        bad(f"bad 'recovered' {data['recovered']!r} (true or false)")
    if data.get("error") is not None and not isinstance(data["error"], str):
        bad(f"bad 'error' {data['error']!r} (the text of the error that stopped the run)")
    for key in ("budget_seconds", "fastest_batch_ms", "predicted_seconds", "measurement_seconds", "total_seconds"):
        if data.get(key) is not None and not _nonnegative(data[key]):
            bad(f"bad {key!r} {data[key]!r}")
    if data.get("samples") is not None and not _whole(data["samples"], 1):
        bad(f"bad 'samples' {data['samples']!r} (a whole number, 1 or more)")
    chosen = data.get("design")
    if chosen is not None and not (isinstance(chosen, dict) and checks.text(chosen.get("kind"))
                                   and checks.text(chosen.get("why"))):
        bad("bad 'design' (its kind and why as strings)")
    passes = data.get("passes")
    if passes is not None and not (isinstance(passes, dict)
                                   and all(isinstance(k, str) and _whole(n, 1) for k, n in passes.items())):
        bad("bad 'passes' (each configuration's passes a whole number, 1 or more)")
    context = data["context"]
    for key in CONTEXT_TEXTS:
        if not checks.text(context.get(key)):
            bad(f"bad 'context.{key}' {context[key]!r} (a string or null)")
    for key in ("cpu_count", "cpus_usable", "cpu_pinned"):
        if context.get(key) is not None and not _whole(context[key], 0):
            bad(f"bad 'context.{key}' {context[key]!r} (a whole number or null)")
    load = context.get("load_average")
    if load is not None and not (isinstance(load, list) and all(v is not None and _nonnegative(v) for v in load)):
        bad("bad 'context.load_average' (a list of numbers, 0 or more)")
    for key in ("twin", "label"):
        if not checks.text(data.get(key)):
            bad(f"bad {key!r} {data[key]!r} (a string or null)")
    against = data.get("against")
    if against is not None and not (isinstance(against, dict)
                                    and all(checks.text(against.get(k)) for k in ("ref", "commit", "name"))):
        bad("bad 'against' (an object with the strings 'ref', 'commit' and 'name')")
    warnings = data["context"].get("warnings", [])
    if not isinstance(warnings, list) or not all(isinstance(w, str) for w in warnings):
        bad("bad 'context.warnings' (a list of strings)")
    mhz = data["context"].get("cpu_mhz")
    if not _nonnegative(mhz):
        bad(f"bad 'context.cpu_mhz' {mhz!r} (the processor's clock in MHz, or null)")
    found_caches = data["context"].get("caches", [])
    if not isinstance(found_caches, list) or not all(
            isinstance(c, dict) and isinstance(c.get("type"), str)
            and all(_whole(c.get(k), 0) for k in ("level", "size", "num_sharing")) for c in found_caches):
        bad("bad 'context.caches' (a list of objects with a 'type' string and whole 'level', 'size' and "
            "'num_sharing')")
    chosen = data.get("filter")
    if chosen is not None and not (isinstance(chosen, dict)
                                   and (chosen.get("programs") is None
                                        or (isinstance(chosen["programs"], list)
                                            and all(isinstance(p, str) for p in chosen["programs"])))
                                   and (chosen.get("techniques") is None or isinstance(chosen["techniques"], str))):
        bad("bad 'filter' (an object with 'programs', a list of names, and 'techniques', a string)")
    _check_counts(data.get("counts"), bad)
    not_measured = data.get("not_measured", [])
    if not isinstance(not_measured, list) or not all(
            isinstance(e, dict) and isinstance(e.get("name"), str) and e.get("outcome") in NOT_MEASURED_OUTCOMES
            and isinstance(e.get("reason"), str)
            and isinstance(e.get("packages", []), list) and all(isinstance(p, str) for p in e.get("packages", []))
            for e in not_measured):
        bad("bad 'not_measured' (a list of objects with a 'name', an 'outcome' "
            f"({' or '.join(NOT_MEASURED_OUTCOMES)}), a 'reason' and a list of 'packages')")
    if data.get("order") is not None and not isinstance(data["order"], str):
        bad(f"bad 'order' {data['order']!r} (the name of the design)")
    names, programs = set(), {}
    for c in data["configurations"]:
        if not isinstance(c, dict) or not isinstance(c.get("name"), str):
            bad("a configuration without a 'name' string")
        name = c["name"]
        if name in names:
            bad(f"configuration {name!r} twice")
        names.add(name)
        if not isinstance(c.get("programs"), dict):
            bad(f"configuration {name!r}: missing or bad 'programs' (an object)")
        if not isinstance(c.get("config", {}), dict):
            bad(f"configuration {name!r}: bad 'config' (an object)")
        wrong = [k for k in BUILD_TEXTS if not checks.text((c.get("config") or {}).get(k))]
        if wrong:
            bad(f"configuration {name!r}: bad 'config.{wrong[0]}' (a string or null)")
        for key in ("runs_on", "twin_of", REF_OF):
            if not checks.text(c.get(key)):
                bad(f"configuration {name!r}: bad {key!r} (a string or null)")
        for program, entry in c["programs"].items():
            problem = _check_program(entry)
            if problem:
                bad(f"configuration {name!r}, program {program!r}: {problem}")
        programs[name] = c["programs"]
    for c in data["configurations"]:
        if c.get("twin_of") is not None and (c["twin_of"] not in names or c["twin_of"] == c["name"]):
            bad(f"configuration {c['name']!r}: 'twin_of' names no other configuration")
    orders = data.get("orders")
    if orders is not None and not (isinstance(orders, list) and len(orders) <= data["repetitions"]
                                   and all(isinstance(o, list) and all(isinstance(n, str) and n in names for n in o)
                                           for o in orders)):
        bad("bad 'orders' (for each round, a list of configuration names; no more than the repetitions)")
    if data.get("twin") is not None and data["twin"] not in names:
        bad(f"the twin {data['twin']!r} is no configuration")
    keys = set()
    for m in data["measurements"]:
        if not isinstance(m, dict) or not isinstance(m.get("configuration"), str) or m["configuration"] not in names:
            bad("a measurement of an unknown configuration")
        for key, kind in (("program", str), ("technique", str), ("values_ns", list)):
            if not isinstance(m.get(key), kind):
                bad(f"a measurement without a valid {key!r}")
        if not _whole(m.get("input_set"), 0):
            bad("a measurement without a valid 'input_set'")
        key = (m["configuration"], m["program"], m["technique"], m["input_set"])
        problem = _unknown_cell(programs[m["configuration"]], m)
        if problem:
            bad(f"measurement {' '.join(map(str, key))}: {problem}")
        if key in keys:
            bad(f"measurement {' '.join(map(str, key))} twice")
        keys.add(key)
        for field in COUNT_FIELDS:
            if not _nonnegative(m.get(field)):
                bad(f"measurement {' '.join(map(str, key))}: bad {field!r} {m[field]!r}")
        split = m.get(callees.FIELD)
        if split is not None and not callees.valid(split):
            bad(f"measurement {' '.join(map(str, key))}: bad {callees.FIELD!r} (instructions per line of the groups "
                f"{', '.join(callees.KEYS)})")
        if split is not None and m.get("instructions") is not None \
                and callees.balance(split, m["instructions"]) > callees.TOLERANCE:
            bad(f"measurement {' '.join(map(str, key))}: its {callees.FIELD!r} sum to {sum(split.values()):g}, "
                f"not to its {m['instructions']:g} instructions")
        wrong = [v for v in m["values_ns"] if not _nonnegative(v)]
        if wrong:
            bad(f"measurement {' '.join(map(str, key))}: bad value {wrong[0]!r} in 'values_ns' (each null "
                "or a finite number of ns, 0 or more)")
        if m.get("instrument", INSTRUMENTS[0]) not in INSTRUMENTS:
            bad(f"measurement {' '.join(map(str, key))}: bad 'instrument' {m['instrument']!r} (one of "
                f"{', '.join(INSTRUMENTS)})")
        if len(m["values_ns"]) > data["repetitions"]:
            bad(f"measurement {' '.join(map(str, key))}: more values than repetitions")
        offsets = m.get(PLACEMENTS, [])
        if not isinstance(offsets, list) or not all(v is None or (_nonnegative(v) and v > 0) for v in offsets):
            bad(f"measurement {' '.join(map(str, key))}: bad {PLACEMENTS!r} (each null or a positive number)")
        pairs = m.get(PAIRS, {})
        if not isinstance(pairs, dict) or not all(
                isinstance(name, str) and isinstance(values, list)
                and all(v is None or (_nonnegative(v) and v > 0) for v in values) for name, values in pairs.items()):
            bad(f"measurement {' '.join(map(str, key))}: bad {PAIRS!r} (configuration: [each null or a positive "
                "number])")
    return data


def upgrade(data):
    """The data of an older format version as the current one has it; what the older one did not
    record stays absent (None): format 1 has no counts, formats 1 and 2 no recorded round order."""
    if not isinstance(data, dict) or not _whole(data.get("format_version"), 1) \
            or data["format_version"] >= FORMAT_VERSION:
        return data
    data = dict(data, format_version=FORMAT_VERSION)
    data.setdefault("order", None)
    data.setdefault("orders", None)
    return data


# The records readers get: the file's dictionaries as typed values, read-only.

@dataclasses.dataclass(frozen=True)
class Failure:
    """A program run that gave no report: in a round (0-based), or in calibration (None)."""
    configuration: str
    program: str
    repetition: int | None
    message: str

    def record(self):
        return {"configuration": self.configuration, "program": self.program, "repetition": self.repetition,
                "message": self.message}


@dataclasses.dataclass(frozen=True)
class Program:
    """A configuration's entry of one program: what its report's first repetition printed."""
    heading: str | None
    note: str | None
    input_sets: int | None
    techniques: tuple | None
    lengths: tuple | None  # a length sweep: the bytes of each input set (recorded, or read from the note)
    failures: tuple  # Failure


# -DNDEBUG, -DNDEBUG=1, -D NDEBUG, /DNDEBUG (and -U, /U): the kind of setting of each.
NDEBUG_FLAG = re.compile(r"(?:^|\s)[-/]([DU])\s*NDEBUG(?:=\S*)?(?=\s|$)")


@dataclasses.dataclass(frozen=True)
class Build:
    """What the report shows of a configuration's build record (strbench-config.json)."""
    compiler_id: str | None = None
    compiler_version: str | None = None
    compiler: str | None = None
    stdlib: str | None = None
    build_type: str | None = None
    cxx_flags: str | None = None
    linker_flags: str | None = None

    @property
    def ndebug(self):
        """Whether the compile flags leave NDEBUG defined (the last -D or -U of it wins), so that assert and
        the libraries' assertions are off; None where the record has no flags."""
        if self.cxx_flags is None:
            return None
        settings = NDEBUG_FLAG.findall(self.cxx_flags)
        return bool(settings) and settings[-1] == "D"


@dataclasses.dataclass(frozen=True)
class Configuration:
    name: str
    runs_on: str | None
    build: Build
    programs: dict  # {program: Program}, in the order recorded
    twin_of: str | None = None  # a twin: the configuration it repeats
    ref_of: str | None = None  # a REF build: the configuration it pairs with
    check_build: bool = False


@dataclasses.dataclass(frozen=True)
class Measurement:
    """One cell of one configuration: ns per line of each repetition (None for none) and the counts per
    line ({metric field: value}, only those counted)."""
    configuration: str
    program: str
    technique: str
    input_set: int
    values_ns: tuple
    counts: dict
    callees: dict | None = None  # {callee group: instructions per line} (data/callees.py), where split
    # Each placement variant's time relative to the cell's (measure/placement.py), None for one not
    # timed; () where the side ran no variants.
    placement_offsets: tuple = ()
    instrument: str = "programs"  # what timed it: INSTRUMENTS
    # {other configuration: (ratio or None per variant)} of its in-process runs (PAIRS); {} for none.
    placement_pairs: dict = dataclasses.field(default_factory=dict)

    @property
    def key(self):
        return self.program, self.technique, self.input_set

    @property
    def timed(self):
        """Whether any repetition gave a value."""
        return any(v is not None for v in self.values_ns)


@dataclasses.dataclass(frozen=True)
class Machine:
    """The measuring machine, as the context recorded it; None where it does not say."""
    date: str | None = None
    host: str | None = None
    os: str | None = None
    cpu_model: str | None = None
    cpu_count: int | None = None
    cpus_usable: int | None = None
    cpu_pinned: int | None = None
    cpu_mhz: float | None = None
    load_average: tuple = ()
    caches: tuple = ()  # {type, level, size, num_sharing} per cache


@dataclasses.dataclass(frozen=True)
class NotMeasured:
    """A configuration asked for that was not measured: skipped (packages: those that would bring
    what it lacks) or failed, and why."""
    name: str
    outcome: str
    reason: str
    packages: tuple = ()

    def record(self):
        return not_measured_entry(self.name, self.outcome, self.reason, self.packages)


@dataclasses.dataclass(frozen=True)
class Against:
    """--against REF: what REF was given as, the commit and the name the builds carry."""
    ref: str | None
    commit: str | None
    name: str | None


def _configuration(entry):
    programs = {}
    for program, found in entry.get("programs", {}).items():
        lengths = found.get("lengths")
        lengths = tuple(lengths) if lengths is not None else parse.lengths_of(found.get("note"),
                                                                              found.get("input_sets"))
        programs[program] = Program(found.get("heading"), found.get("note"), found.get("input_sets"),
                                    tuple(found["techniques"]) if found.get("techniques") is not None else None,
                                    lengths,
                                    tuple(Failure(entry["name"], program, f.get("repetition"), f["message"])
                                          for f in found.get("failures", [])))
    config = entry.get("config") or {}
    build = Build(**{f.name: config.get(f.name) for f in dataclasses.fields(Build)})
    return Configuration(entry["name"], entry.get("runs_on"), build, programs, entry.get("twin_of"),
                         entry.get(REF_OF), bool(entry.get("check_build")))


def _measurement(m):
    return Measurement(m["configuration"], m["program"], m["technique"], m["input_set"], tuple(m["values_ns"]),
                       {f: m[f] for f in COUNT_FIELDS if m.get(f) is not None}, m.get(callees.FIELD),
                       tuple(m.get(PLACEMENTS) or ()),
                       m.get("instrument", INSTRUMENTS[0]),
                       {name: tuple(values) for name, values in (m.get(PAIRS) or {}).items()})


# The strings of the context and of a configuration's build record that the reports print.
CONTEXT_TEXTS = ("date", "host", "os", "cpu_model")
BUILD_TEXTS = tuple(f.name for f in dataclasses.fields(Build))

# The top-level fields that Results gives as attributes as they are, with their value when absent.
FIELDS = {"context": None, "count": None, "repetitions": None, "partial": False, "rounds_done": None,
          "interrupted_by": None, "recovered": False,
          "error": None, "counts": None, "twin": None, "order": None, "orders": None,
          "budget_seconds": None, "fastest_batch_ms": None, "predicted_seconds": None, "measurement_seconds": None,
          "total_seconds": None, "samples": None, "passes": None, "design": None}


class Results(collections.abc.Mapping):
    """The data of one results file, of the current format version. Readers use the attributes
    (results.count, results.measurements, results.machine, ...), which give typed records; the
    mapping gives the file's form, for what is written out as it is (the JSON report's context).
    A run fills one through its methods and Recorder."""

    def __init__(self, data, origin="results", source_version=None):
        """data: of any version this reads; raises ResultsError when it is not valid."""
        self.source_version = source_version or (data.get("format_version") if isinstance(data, dict) else None)
        self._data = validate(upgrade(data), origin)

    @classmethod
    def start(cls, context, configurations, repetitions, twin=None, chosen=None):
        """The results of a run about to measure: configurations (cmake.BuildTree) in their order,
        the twin (a Configuration, the last of them) and the filter's record (or None). The context is
        copied: later changes of the caller's dict are not the results'."""
        data = new(dict(context), configurations, {}, repetitions, budget_seconds=None,
                   twin=twin.name if twin else None, counts=None)
        if twin:
            data["configurations"][-1]["twin_of"] = configurations[0].name
        if chosen:
            data["filter"] = chosen
        return cls(data, "the run's results")

    @classmethod
    def load(cls, path):
        return cls(checks.read(path, ResultsError), path)

    def __getattr__(self, name):
        if name in FIELDS:
            value = self._data.get(name, FIELDS[name])
            if name == "rounds_done" and value is None:
                return self._data["repetitions"]
            return value
        raise AttributeError(name)

    def __getitem__(self, key):
        return self._data[key]

    def __iter__(self):
        return iter(self._data)

    def __len__(self):
        return len(self._data)

    def __eq__(self, other):
        if isinstance(other, Results):
            return self._data == other._data
        return isinstance(other, dict) and self._data == other

    __hash__ = None

    @property
    def configurations(self):
        """The Configurations in the order recorded, the twin last."""
        return tuple(_configuration(c) for c in self._data["configurations"])

    @property
    def measurements(self):
        """The Measurements in the order recorded."""
        return tuple(_measurement(m) for m in self._data["measurements"])

    @property
    def machine(self):
        c = self._data["context"]
        return Machine(c.get("date"), c.get("host"), c.get("os"), c.get("cpu_model"), c.get("cpu_count"),
                       c.get("cpus_usable"), c.get("cpu_pinned"), c.get("cpu_mhz"),
                       tuple(c.get("load_average") or ()), tuple(dict(x) for x in c.get("caches") or ()))

    @property
    def warnings(self):
        return self._data["context"].get("warnings", [])

    @property
    def usage(self):
        """The processor's use by others during the measurement (context.CpuUsage), or None."""
        return self._data["context"].get("usage")

    @property
    def label(self):
        """The run's --label, or None."""
        label = self._data.get("label")
        return label if isinstance(label, str) else None

    @property
    def against(self):
        """--against REF of the run (Against), or None."""
        found = self._data.get("against")
        if not isinstance(found, dict):
            return None
        return Against(found.get("ref"), found.get("commit"), found.get("name"))

    @property
    def not_measured(self):
        """The configurations asked for that were not measured (NotMeasured); none in a file from
        before they were recorded."""
        return tuple(NotMeasured(e["name"], e["outcome"], e["reason"], tuple(e.get("packages", [])))
                     for e in self._data.get("not_measured", []))

    @property
    def filter(self):
        """The filter the run was made with (filters.Filter), or None."""
        chosen = self._data.get("filter")
        if chosen is None:
            return None
        programs = chosen.get("programs")
        return filters.Filter(tuple(programs) if programs is not None else None, chosen.get("techniques"))

    @property
    def counts_recorded(self):
        """Whether the format had counts: those of a version-1 file are not recorded, not off."""
        return (self.source_version or FORMAT_VERSION) >= 2

    def counts_note(self, configuration):
        """Why a configuration (a twin: its original) has no counts ("off", "not recorded", "unavailable:
        ..." or its reason), or None when it has them."""
        section = self._data.get("counts")
        if section is None:
            return OFF if self.counts_recorded else "not recorded"
        entry = section["configurations"].get(configuration)
        if entry is None:
            return "not recorded"
        if entry["status"] == "failed":
            return f"counting failed: {entry['reason']}" if entry.get("reason") else None
        if entry["status"] != "measured":
            return entry.get("reason") or entry["status"]
        return None

    def count_failures(self, configuration=None):
        """{(configuration, program): why counting it failed} of one configuration (a twin: its
        original), or of all; a configuration that could not be counted at all has its counts_note."""
        section = self._data.get("counts") or {}
        return {(name, f["program"]): f["message"] for name, entry in section.get("configurations", {}).items()
                if configuration in (None, name) for f in entry.get("failures", [])}

    def counts_failed(self):
        """Whether counting failed anywhere: a configuration or one of its programs."""
        section = self._data.get("counts") or {}
        return any(e.get("status") == "failed" or e.get("failures") for e in section.get("configurations", {}).values())

    def failures(self):
        """The Failures of every failed run, configuration by configuration."""
        return tuple(failure for c in self.configurations for entry in c.programs.values()
                     for failure in entry.failures)

    def data(self):
        """A copy of the file's form."""
        return copy.deepcopy(self._data)

    def recorder(self):
        return Recorder(self)

    # Filling, in the order of a run's phases.

    def record_counts(self, section):
        """The counting phase's section (counts.count_all)."""
        self._data["counts"] = section

    def join_counts(self, found):
        """The counted per-line figures joined to the timed measurements, after the rounds, so that
        a counted cell without one gets its measurement last (add_counts)."""
        add_counts(self._data, found)

    def annotate(self, fields, configurations=None):
        """Fields of other roles, as given: top-level ones (the run's label, the REF it was compared
        with), and {configuration name: {field: value}} (the preset a REF build pairs with)."""
        self._data.update(fields)
        for entry in self._data["configurations"]:
            entry.update((configurations or {}).get(entry["name"], {}))

    def record_plan(self, count, budget_seconds, fastest_batch_ms, predicted_seconds, repetitions=None,
                    samples=None, passes=None, design=None):
        """count: {program: N}, in the programs' order; repetitions: the rounds to measure, when the
        plan chose them; samples: the runs (or passes) of each cell a round whose median is its value;
        passes: {configuration: passes of the table in one run} where a run holds several; design: which
        design ran and why ({"kind", "why", "passes"}: design.Design.record)."""
        self._data["count"] = dict(count)
        if repetitions is not None:
            self._data["repetitions"] = repetitions
        self._data.update(budget_seconds=budget_seconds, fastest_batch_ms=fastest_batch_ms,
                          predicted_seconds=predicted_seconds, samples=samples, passes=dict(passes or {}) or None)
        if design is not None:
            self._data["design"] = dict(design)

    def record_rounds_done(self, rounds_done):
        """The rounds measured to their end so far."""
        self._data["rounds_done"] = rounds_done

    def record_measured(self, measurement_seconds, usage):
        self._data["measurement_seconds"] = measurement_seconds
        self._data["context"] = dict(self._data["context"], usage=usage)

    def finish(self, warnings, check_builds, total_seconds):
        """The run's warnings (a new context, the one stored is not changed), the check builds'
        marks, the run's time."""
        self._data["context"] = dict(self._data["context"], warnings=list(warnings))
        for entry in self._data["configurations"]:
            if entry["name"] in check_builds:
                entry["check_build"] = True
        self._data["total_seconds"] = total_seconds

    def record_not_measured(self, entries):
        """The configurations asked for that were skipped or failed (not_measured_entry each)."""
        self._data["not_measured"] = [dict(e) for e in entries]

    def check_built(self):
        """Validates what a run built: a fault of the tool, not of a file, when it is not valid."""
        try:
            self.validate()
        except ResultsError as e:
            raise RuntimeError(f"the run built results that are not valid: {e}") from None

    def validate(self, origin="the run's results"):
        validate(self._data, origin)
        return self

    def save(self, path):
        """Validates, then writes atomically (save)."""
        save(self.validate()._data, path)
