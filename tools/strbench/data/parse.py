"""Parser of the report that the programs print on stdout."""
from __future__ import annotations

import dataclasses
import re
import statistics

from strbench.errors import ParseError

ENCODING = "cp932"
MISSING = "---"
EXCERPT = 2048  # characters of a program's output that a failure message keeps, head and tail


@dataclasses.dataclass
class Row:
    label: str
    cells: list  # microseconds per line; None where the program printed "---"


@dataclasses.dataclass
class ProgramReport:
    heading: str  # decoded, for display only
    count: int | None  # the count the heading names
    note: str | None
    rows: list

    @property
    def input_sets(self):
        return len(self.rows[0].cells)

    def labels(self):
        return [row.label for row in self.rows]

    @property
    def lengths(self):
        """A length sweep's lengths in bytes, one per input set, from the note above the columns; None
        for a program without one."""
        return lengths_of(self.note, self.input_sets)


def normalise(data):
    """A Windows console program writes each newline as CR LF."""
    return data.replace(b"\r\n", b"\n")


def decode(data):
    return normalise(data).decode(ENCODING, errors="replace")


def excerpt(text, limit=EXCERPT):
    """text, or its head and tail with the length of what was cut between them: a program's output in
    a message stays a few KB, whatever it printed."""
    if len(text) <= limit:
        return text
    half = limit // 2
    return f"{text[:half]} [... {len(text) - 2 * half} characters cut ...] {text[-half:]}"


def lengths_of(note, input_sets):
    """The whole numbers that a note line aligns above the columns after its label ("<label> ,  8,
    32, ..."), one per input set; None when the note is not such a line."""
    if not note or not input_sets:
        return None
    parts = note.split(",")[1:]
    if len(parts) != input_sets or not all(re.fullmatch(r"\s*[0-9]+\s*", p) for p in parts):
        return None
    return tuple(int(p) for p in parts)


def parse_cell(text):
    text = text.strip()
    if text == MISSING:
        return None
    try:
        value = float(text)
    except ValueError:
        raise ParseError(f"not a number: {text!r}") from None
    if not value >= 0.0 or value == float("inf"):
        raise ParseError(f"not a time: {text!r}")
    return value


def parse_row(line):
    parts = line.decode(ENCODING, errors="replace").split(",")
    if parts[0] != "" or len(parts) < 3:
        raise ParseError(f"not a report row: {line!r}")
    cells = parts[2:]
    if cells[-1].strip() == "":  # the one-column programs end each row with a comma
        cells = cells[:-1]
    if not cells:
        raise ParseError(f"row without cells: {line!r}")
    label = parts[1].strip()
    if not label:
        raise ParseError(f"row without label: {line!r}")
    return Row(label, [parse_cell(cell) for cell in cells])


def parse_report(data):
    """Parses a program's stdout (bytes). In verbose mode the built lines come first, and they can
    contain commas: only the lines after the last heading are read."""
    lines = normalise(data).split(b"\n")
    starts = _headings(lines)
    return _section(lines[starts[-1]:])


def parse_passes(data):
    """The reports of a run that repeated its table (STRBENCH_PASSES), one per heading, in order; each
    with the rows of the first. Not for verbose output, whose built lines stand between the reports."""
    lines = normalise(data).split(b"\n")
    starts = _headings(lines)
    reports = [_section(lines[a:b]) for a, b in zip(starts, starts[1:] + [len(lines)])]
    first = reports[0]
    for i, report in enumerate(reports[1:], 2):
        if report.labels() != first.labels() or report.input_sets != first.input_sets:
            raise ParseError(f"pass {i} prints other rows than pass 1")
    return reports


def _headings(lines):
    starts = [i for i, line in enumerate(lines) if line.startswith(b"*** ")]
    if not starts:
        raise ParseError("no heading line ('*** ...') in the program's output")
    return starts


def _section(lines):
    """One report: its heading line, then the note, empty lines and rows."""
    heading = lines[0].decode(ENCODING, errors="replace")
    match = re.search(r"[0-9]+", heading)
    count = int(match.group()) if match else None
    note = None
    rows = []
    for line in lines[1:]:
        if not line.strip():
            continue
        if line.startswith(b","):
            rows.append(parse_row(line))
        elif rows or note is not None:
            raise ParseError(f"unexpected line in the report: {line!r}")
        else:
            note = line.decode(ENCODING, errors="replace")
    if not rows:
        raise ParseError("no report rows after the heading")
    widths = {len(row.cells) for row in rows}
    if len(widths) != 1:
        raise ParseError(f"rows with different numbers of cells: {sorted(widths)}")
    labels = [row.label for row in rows]
    if len(set(labels)) != len(labels):
        raise ParseError("a label appears twice")
    return ProgramReport(heading, count, note, rows)


def median_of(reports):
    """One report of several of the same rows (a run's passes, or a round's runs): each cell the median
    of the values the reports have for it ("---" where none has one), the first report's texts."""
    if len(reports) == 1:
        return reports[0]
    first = reports[0]
    rows = []
    for i, row in enumerate(first.rows):
        cells = []
        for j in range(len(row.cells)):
            values = [r.rows[i].cells[j] for r in reports if r.rows[i].cells[j] is not None]
            cells.append(statistics.median(values) if values else None)
        rows.append(Row(row.label, cells))
    return ProgramReport(first.heading, first.count, first.note, rows)
