"""The results file: context, configurations, count, repetitions and every repetition's value."""
from __future__ import annotations

import json
import os
import re

FORMAT = "strbench-results"
FORMAT_VERSION = 1


class ResultsError(ValueError):
    pass


def new(context, configurations, count, repetitions, **extra):
    """configurations: build.Configuration objects; count: {program: N}."""
    return {
        "format": FORMAT,
        "format_version": FORMAT_VERSION,
        "context": context,
        "count": dict(count),
        "repetitions": repetitions,
        **extra,
        "configurations": [{"name": c.name, "runs_on": c.runs_on, "config": c.config, "programs": {}}
                           for c in configurations],
        "measurements": [],
    }


def ns(microseconds):
    return None if microseconds is None else round(microseconds * 1000.0, 3)


class Recorder:
    """Fills a results dict, one program report at a time."""

    def __init__(self, results):
        self.results = results
        self._configurations = {c["name"]: c for c in results["configurations"]}
        self._measurements = {}

    def _program(self, configuration, program):
        programs = self._configurations[configuration]["programs"]
        return programs.setdefault(program, {"heading": None, "note": None, "input_sets": None,
                                             "techniques": None, "failures": []})

    def add(self, configuration, program, repetition, report):
        entry = self._program(configuration, program)
        if entry["techniques"] is None:
            entry.update(heading=report.heading, note=report.note, input_sets=report.input_sets,
                         techniques=report.labels())
        elif entry["techniques"] != report.labels() or entry["input_sets"] != report.input_sets:
            self.fail(configuration, program, repetition,
                      "the report's rows differ from the first repetition's")
            return
        for row in report.rows:
            for input_set, value in enumerate(row.cells):
                key = (configuration, program, row.label, input_set)
                m = self._measurements.get(key)
                if m is None:
                    m = {"configuration": configuration, "program": program, "technique": row.label,
                         "input_set": input_set, "values_ns": [None] * self.results["repetitions"]}
                    self._measurements[key] = m
                    self.results["measurements"].append(m)
                m["values_ns"][repetition] = ns(value)

    def fail(self, configuration, program, repetition, message):
        entry = self._program(configuration, program)
        entry["failures"].append({"repetition": repetition, "message": message})


def default_path(directory, context):
    host = re.sub(r"[^A-Za-z0-9_.-]+", "_", context.get("host") or "host")
    stamp = re.sub(r"[^0-9T]", "", (context.get("date") or "")[:19]).replace("T", "-")
    return os.path.join(directory, f"strbench-{host}-{stamp}.json")


def save(results, path):
    directory = os.path.dirname(path)
    if directory:
        os.makedirs(directory, exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(results, f, indent=1, ensure_ascii=False)
        f.write("\n")
    os.replace(tmp, path)


def validate(data, origin):
    if not isinstance(data, dict) or data.get("format") != FORMAT:
        raise ResultsError(f"{origin}: not a strbench results file")
    version = data.get("format_version")
    if not isinstance(version, int) or version < 1:
        raise ResultsError(f"{origin}: bad format_version {version!r}")
    if version > FORMAT_VERSION:
        raise ResultsError(f"{origin}: format version {version} is newer than this strbench reads "
                           f"({FORMAT_VERSION})")
    for key, kind in (("context", dict), ("count", dict), ("repetitions", int), ("configurations", list),
                      ("measurements", list)):
        if not isinstance(data.get(key), kind):
            raise ResultsError(f"{origin}: missing or bad {key!r}")
    names = {c.get("name") for c in data["configurations"]}
    for m in data["measurements"]:
        if not isinstance(m, dict) or m.get("configuration") not in names:
            raise ResultsError(f"{origin}: a measurement of an unknown configuration")
        for key, kind in (("program", str), ("technique", str), ("input_set", int), ("values_ns", list)):
            if not isinstance(m.get(key), kind):
                raise ResultsError(f"{origin}: a measurement without a valid {key!r}")
    return data


def load(path):
    try:
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
    except OSError as e:
        raise ResultsError(f"{path}: {e.strerror}") from None
    except ValueError as e:
        raise ResultsError(f"{path}: not JSON ({e})") from None
    return validate(data, path)
