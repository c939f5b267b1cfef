"""CSV report: one tidy row per measurement, its context in columns, for spreadsheets and pandas; with
--values one row per repetition. A measurement compared in a change table carries the change too."""
import io

from strbench.analysis import fields

HELP = "csv (one row per measurement)"
VALUES = True  # --values: one row per repetition


# A spreadsheet takes a cell starting with one of these for a formula (=HYPERLINK(...)).
FORMULA_STARTS = ("=", "+", "-", "@", "\t", "\r")


def _text(value):
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, str) and value.startswith(FORMULA_STARTS) and not _number(value):
        return "'" + value  # shown as text, the apostrophe hidden
    return value


def _number(text):
    try:
        float(text)
    except ValueError:
        return False
    return True


# A field holding one of these is quoted. The csv module leaves a carriage return unquoted where the
# line ends in "\n" alone, and a reader then starts a new record there.
QUOTED = (",", '"', "\r", "\n")


def _field(value):
    """One field as written: quoted (its quotes doubled) where it holds a separator, a quote or a line
    break. The formula guard (_text) is applied before, so its apostrophe stands inside the quotes."""
    text = str(value)
    if any(c in text for c in QUOTED):
        return '"' + text.replace('"', '""') + '"'
    return text


class _Writer:
    """csv.DictWriter's writeheader and writerow, every line ending in "\n", every field holding a line
    break quoted."""

    def __init__(self, out, fieldnames):
        self.out, self.fieldnames = out, list(fieldnames)

    def _line(self, values):
        self.out.write(",".join(_field(v) for v in values) + "\n")

    def writeheader(self):
        self._line(self.fieldnames)

    def writerow(self, record):
        extra = set(record) - set(self.fieldnames)
        if extra:
            raise ValueError(f"fields not in the header: {sorted(extra)}")
        self._line(record.get(name, "") for name in self.fieldnames)


def _records(analysis, extra=()):
    """A writer over out with the table's field names, the change's where the analysis has a change
    table, and extra ones, and (record, cell) of every measured cell."""
    table = analysis.table
    changed = fields.change_index(analysis.changes)
    out = io.StringIO()
    writer = _Writer(out, fields.COLUMN_FIELDS + fields.measurement_fields(table.kinds)
                     + (fields.CHANGE_FIELDS if analysis.changes else ())
                     + (fields.TECHNIQUE_FIELDS if analysis.techniques else ()) + extra)
    writer.writeheader()
    columns = {id(c): fields.column_record(table, c) for c in table.columns}

    tried = fields.technique_index(analysis.techniques)

    def change(column, row):
        found = changed.get((column.label, row.program, row.technique, row.input_set))
        line = tried.get((column.label, row.program, row.technique, row.input_set))
        return {**(fields.change_record(*found) if found else {}), **(fields.technique_record(line) if line else {})}

    # A cell's counts_status is its program's: another program of the column may have failed alone.
    records = (({**columns[id(column)], "counts_status": column.counts_status(row.program),
                 **fields.measurement_record(table, row, column, cell), **change(column, row)}, cell)
               for row, column, cell in fields.measured(table))
    return out, writer, records


def render(analysis):
    out, writer, records = _records(analysis)
    for record, _ in records:
        writer.writerow({k: _text(v) for k, v in record.items()})
    return out.getvalue()


def render_values(analysis):
    """One row per repetition of every cell: the cell's fields, the round (1-based) and its value in
    ns, empty where that round gave none."""
    out, writer, records = _records(analysis, ("round", "value_ns"))
    for record, cell in records:
        for number, value in enumerate(cell.values, 1):
            writer.writerow({k: _text(v) for k, v in {**record, "round": number, "value_ns": value}.items()})
    return out.getvalue()


def text(output):
    return render_values(output.analysis) if output.values else render(output.analysis)
