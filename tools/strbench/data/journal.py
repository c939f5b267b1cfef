"""The journal of a run: its rounds appended, one line each, beside the results file as they are
measured, so that a run killed outright (SIGKILL, a crash) loses at most the round it was in. The run
removes it once the results file is written; a later run or report recovers one whose run is gone into
the results file, marked partial and recovered.

The journal's first line holds the results as they stand before the first round (the plan, the
counts, the warnings); each later line one round: its order, its values, its failures and the entries of
the programs first recorded in it. The run holds an exclusive lock on it while it writes (flock), which
the system drops when the process ends however it ends: a journal that can be locked is orphaned."""
from __future__ import annotations

import fcntl
import json
import os

from strbench.data import results as results_
from strbench.errors import ResultsError

SUFFIX = ".journal"
FORMAT = "strbench-journal"


def path_of(results_path):
    """The journal beside a results file."""
    return str(results_path) + SUFFIX


def results_path(journal_path):
    return journal_path[:-len(SUFFIX)]


class Journal:
    """An open journal, locked, written round by round (add_round)."""

    def __init__(self, path, handle, data):
        self.path = path
        self._file = handle
        self.rounds = 0  # the rounds written
        self.stopped = False  # an append failed: it holds only the first rounds
        self._entries = set()  # (configuration, program) whose entry the journal holds
        self._failures = {}  # {(configuration, program): failures the journal holds}
        self._note_programs(data)

    @classmethod
    def start(cls, results_path_, data):
        """Creates the journal of the results file at results_path_ and writes data (the results'
        form before the first round). Raises OSError where it cannot, FileExistsError where a journal
        is there already (another run's)."""
        path = path_of(results_path_)
        handle = open(path, "x", encoding="utf-8")
        try:
            _lock(handle)
            handle.write(json.dumps({"format": FORMAT, "pid": os.getpid(), "results": data},
                                    ensure_ascii=False) + "\n")
            handle.flush()
        except BaseException:
            handle.close()
            os.remove(path)
            raise
        return cls(path, handle, data)

    def _note_programs(self, data):
        for c in data["configurations"]:
            for program, entry in c["programs"].items():
                if entry.get("techniques") is not None:
                    self._entries.add((c["name"], program))
                self._failures[c["name"], program] = len(entry.get("failures", []))

    def add_round(self, data, repetition, seconds=None):
        """Appends round repetition (0-based) of the results' form data, and flushes it: what the
        round recorded, the program entries and failures that are new since the last line."""
        orders = data.get("orders") or []
        line = {"round": repetition, "seconds": seconds,
                "order": orders[repetition] if repetition < len(orders) else None,
                "programs": [], "failures": [], "values": []}
        for c in data["configurations"]:
            for program, entry in c["programs"].items():
                key = (c["name"], program)
                if key not in self._entries and entry.get("techniques") is not None:
                    self._entries.add(key)
                    line["programs"].append([c["name"], program, {k: v for k, v in entry.items() if k != "failures"}])
                failures = entry.get("failures", [])
                line["failures"] += [[c["name"], program, f] for f in failures[self._failures.get(key, 0):]]
                self._failures[key] = len(failures)
        for m in data["measurements"]:
            values = m["values_ns"]
            if repetition < len(values) and values[repetition] is not None:
                line["values"].append([m["configuration"], m["program"], m["technique"], m["input_set"],
                                       values[repetition]])
        self._file.write(json.dumps(line, ensure_ascii=False) + "\n")
        self._file.flush()
        self.rounds += 1

    def stop(self):
        """Closes it after an append failed: it holds the rounds before, and no later one."""
        self.stopped = True
        self.close()

    def close(self):
        """Closes it (the lock goes with it) and leaves it for recovery."""
        if not self._file.closed:
            try:
                self._file.close()
            except OSError:  # what a failed write left in its buffer cannot be flushed either
                pass

    def remove(self):
        """Closes it and removes it: the results file is written."""
        self.close()
        try:
            os.remove(self.path)
        except FileNotFoundError:
            pass


def _lock(handle, wait=True):
    fcntl.flock(handle.fileno(), fcntl.LOCK_EX | (0 if wait else fcntl.LOCK_NB))


def _orphaned(handle):
    """Whether no live run holds the journal: the lock can be had."""
    try:
        _lock(handle, wait=False)
    except BlockingIOError:
        return False
    return True


def rebuild(lines, origin="the journal"):
    """The results' form of a journal's lines (text), marked partial and recovered, or None when it
    holds no complete round. A last line cut by the kill is left out."""
    try:
        head = json.loads(lines[0])
    except (IndexError, ValueError):
        raise ResultsError(f"{origin}: not a strbench journal") from None
    if not isinstance(head, dict) or head.get("format") != FORMAT or not isinstance(head.get("results"), dict):
        raise ResultsError(f"{origin}: not a strbench journal")
    data = head["results"]
    rounds = []
    for text in lines[1:]:
        try:
            rounds.append(json.loads(text))
        except ValueError:
            break  # the line the kill cut
    if not rounds:
        return None
    configurations = {c["name"]: c for c in data["configurations"]}
    index = {(m["configuration"], m["program"], m["technique"], m["input_set"]): m for m in data["measurements"]}
    orders = []
    try:
        for line in rounds:
            repetition = line["round"]
            orders.append(line["order"])
            for name, program, entry in line["programs"]:
                found = configurations[name]["programs"].setdefault(program, {"failures": []})
                found.update(entry)
            for name, program, failure in line["failures"]:
                found = configurations[name]["programs"].setdefault(program, {"failures": []})
                found.setdefault("failures", []).append(failure)
            for name, program, technique, input_set, value in line["values"]:
                m = index.get((name, program, technique, input_set))
                if m is None:
                    m = {"configuration": name, "program": program, "technique": technique,
                         "input_set": input_set, "values_ns": []}
                    index[name, program, technique, input_set] = m
                    data["measurements"].append(m)
                m["values_ns"] += [None] * (repetition + 1 - len(m["values_ns"]))
                m["values_ns"][repetition] = value
    except (KeyError, TypeError, ValueError):
        raise ResultsError(f"{origin}: a round that does not fit the run") from None
    done = len(rounds)
    for m in data["measurements"]:
        m["values_ns"] = (m["values_ns"] + [None] * done)[:done]
    data["orders"] = orders if all(isinstance(o, list) for o in orders) else None
    data.update(rounds_done=done, partial=done < data["repetitions"], interrupted_by=None, recovered=True)
    if rounds[-1].get("seconds") is not None:
        data["measurement_seconds"] = rounds[-1]["seconds"]
    return data


def recover(path, log):
    """Recovers the journal at path when its run is gone: writes its results file (marked partial and
    recovered) and removes it. A journal older than its results file is left over from a run that
    wrote them; one without a complete round is only removed. Returns the results file written, or
    None. What cannot be read or written is logged and the journal kept."""
    try:
        handle = open(path, encoding="utf-8")
    except OSError:
        return None
    with handle:
        if not _orphaned(handle):
            return None
        target = results_path(path)
        try:
            if os.path.getmtime(target) >= os.path.getmtime(path):
                os.remove(path)
                return None
        except OSError:
            pass
        try:
            data = rebuild(handle.read().splitlines(), path)
            if data is None:
                log(f"{path}: a killed run's journal without a complete round; removed")
                os.remove(path)
                return None
            recovered = results_.Results(data, path)
            recovered.save(target)
        except ResultsError as e:
            log(f"{e}; the journal is kept")
            return None
        os.remove(path)
    log(f"recovered {recovered.rounds_done} of {recovered.repetitions} rounds of a killed run from its journal "
        f"into {target}, marked partial")
    return target


def recover_all(directory, log):
    """Recovers every orphaned journal in directory; returns the results files written."""
    try:
        names = sorted(os.listdir(directory))
    except OSError:
        return []
    found = [recover(os.path.join(directory, n), log) for n in names if n.endswith(SUFFIX)]
    return [path for path in found if path]
