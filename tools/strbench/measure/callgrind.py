"""Reader of callgrind's output: the parts of a combined dump file, each part's event totals, the
heap allocations started in it and each function's self cost of instructions."""
from __future__ import annotations

import dataclasses
import re

from strbench.errors import CallgrindError

# The allocating entry points of the C library. operator new and its relatives call one of these, and
# a call from one of them to another (realloc of a null pointer calling malloc) is the same
# allocation, so only calls from outside the set count.
ALLOCATORS = frozenset({"malloc", "calloc", "realloc", "reallocarray", "memalign", "aligned_alloc",
                        "posix_memalign", "valloc", "pvalloc"})

_NAME = re.compile(r"^\((\d+)\)(?: (.*))?$")


@dataclasses.dataclass
class Part:
    number: int
    trigger: str | None  # what ended the part: "--dump-before=PerfCnt_getTick()", "Program termination"
    totals: dict  # {event: count}
    allocations: int  # calls into ALLOCATORS from outside them
    # {(object, function): instructions executed in the function itself}, callees left out; the object
    # is the file it was loaded from, None where the dump names none.
    functions: dict = dataclasses.field(default_factory=dict)

    def event(self, name):
        return self.totals.get(name, 0)


@dataclasses.dataclass
class Dump:
    version: str | None  # of the tool that wrote the file ("callgrind-3.19.0")
    command: str | None
    events: list
    parts: list


def base_name(name):
    """A function name without callgrind's recursion or context suffix ("malloc'2")."""
    return name.split("'", 1)[0].strip()


def _totals(events, text, where):
    try:
        values = [int(v) for v in text.split()]
    except ValueError:
        raise CallgrindError(f"{where}: not a list of counts: {text!r}") from None
    if len(values) > len(events):
        raise CallgrindError(f"{where}: {len(values)} counts for {len(events)} events")
    # Trailing zeros are left out.
    return dict(zip(events, values + [0] * (len(events) - len(values))))


def parse(text):
    """text: the contents of a file written with --combine-dumps=yes (or of one dump)."""
    names = {}  # compressed function names: id -> name, shared by every part
    objects = {}  # compressed object names, a space of their own
    version = command = None
    events = []
    ir = None  # the column of Ir among the events
    positions = 1  # the position columns before a cost line's counts ("line", or "instr line")
    parts = []
    caller = callee = None
    obj = None  # the object of the function whose costs follow
    call_cost = False  # the next cost line is a call's inclusive cost, not the function's own

    def name_of(value, table=names):
        match = _NAME.match(value)
        if not match:
            return value
        number, name = match.groups()
        if name is not None:
            table[number] = name
        return table.get(number, f"({number})")

    def current():
        """The part being read; a file of a single dump may have no part line."""
        if not parts:
            parts.append(Part(1, None, {}, 0))
        return parts[-1]

    for lineno, line in enumerate(text.splitlines(), 1):
        if not line or line[0] == "#":
            continue
        if line[0] in "0123456789+-*":  # a cost line: positions, then the counts of the events
            if call_cost:
                call_cost = False
            elif caller is not None and ir is not None:
                fields = line.split()
                if len(fields) > positions + ir:  # trailing zeros are left out
                    try:
                        cost = int(fields[positions + ir])
                    except ValueError:
                        raise CallgrindError(f"line {lineno}: bad cost line {line!r}") from None
                    functions = current().functions
                    functions[obj, caller] = functions.get((obj, caller), 0) + cost
            continue
        header, colon, value = line.partition(":")
        if "=" in header or not colon:  # a name or position line: fn=, cfn=, calls=, fl=, ob=, ...
            key, _, value = line.partition("=")
            if key == "fn":
                caller, callee = base_name(name_of(value)), None
            elif key == "ob":
                obj = name_of(value.strip(), objects)
            elif key == "cob":
                name_of(value.strip(), objects)
            elif key == "cfn":
                callee = base_name(name_of(value))
            elif key == "calls":
                call_cost = True
                if callee in ALLOCATORS and caller not in ALLOCATORS:
                    try:
                        current().allocations += int(value.split()[0])
                    except (ValueError, IndexError):
                        raise CallgrindError(f"line {lineno}: bad call line {line!r}") from None
            continue
        value = value.strip()
        if header == "creator":
            version = value
        elif header == "cmd":
            command = value
        elif header == "part":
            try:
                parts.append(Part(int(value), None, {}, 0))
            except ValueError:
                raise CallgrindError(f"line {lineno}: bad part number {value!r}") from None
            caller = callee = obj = None
            call_cost = False
        elif header == "events":
            events = value.split()
            ir = events.index("Ir") if "Ir" in events else None
        elif header == "positions":
            positions = len(value.split()) or 1
        elif header == "desc" and value.startswith("Trigger:"):
            current().trigger = value[len("Trigger:"):].strip()
        elif header in ("summary", "totals"):
            if not events:
                raise CallgrindError(f"line {lineno}: {header} before the events line")
            # The summary is the part's total; the totals line after the costs repeats it.
            if header == "summary" or not current().totals:
                current().totals = _totals(events, value, f"line {lineno}")
    if not parts:
        raise CallgrindError("no part in the callgrind output")
    missing = [p.number for p in parts if not p.totals]
    if missing:
        raise CallgrindError(f"part {missing[0]} has no summary")
    return Dump(version, command, events, parts)


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return parse(f.read())
    except OSError as e:
        raise CallgrindError(f"{path}: {e.strerror}") from None


# The events of the estimated cycles (metrics.CYCLES_TEXT).
CACHE_EVENTS = ("Ir", "Dr", "Dw", "I1mr", "D1mr", "D1mw", "ILmr", "DLmr", "DLmw")


def estimated_cycles(totals):
    """totals: {event: count} with the events of --cache-sim=yes; None without them."""
    if not all(e in totals for e in CACHE_EVENTS):
        return None
    accesses = totals["Ir"] + totals["Dr"] + totals["Dw"]
    l1_misses = totals["I1mr"] + totals["D1mr"] + totals["D1mw"]
    ram = totals["ILmr"] + totals["DLmr"] + totals["DLmw"]
    return (accesses - l1_misses) + 5 * (l1_misses - ram) + 35 * ram
