"""CSV report: one tidy row per measurement, its context in columns, for spreadsheets and pandas."""
import csv
import io

from . import fields

FIELDS = fields.COLUMN_FIELDS + fields.MEASUREMENT_FIELDS
VALUE_FIELDS = FIELDS + ("round", "value_ns")


def _text(value):
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    return value


def render(table):
    out = io.StringIO()
    names = fields.COLUMN_FIELDS + fields.measurement_fields(table.kinds)
    writer = csv.DictWriter(out, fieldnames=names, lineterminator="\n")
    writer.writeheader()
    columns = {id(c): fields.column_record(table, c) for c in table.columns}
    for row, column, cell in fields.measured(table):
        record = {**columns[id(column)], **fields.measurement_record(table, row, column, cell)}
        writer.writerow({k: _text(v) for k, v in record.items()})
    return out.getvalue()


def render_values(table):
    """One row per repetition of every cell: the cell's fields, the round (1-based) and its value in
    ns, empty where that round gave none."""
    out = io.StringIO()
    names = fields.COLUMN_FIELDS + fields.measurement_fields(table.kinds) + ("round", "value_ns")
    writer = csv.DictWriter(out, fieldnames=names, lineterminator="\n")
    writer.writeheader()
    columns = {id(c): fields.column_record(table, c) for c in table.columns}
    for row, column, cell in fields.measured(table):
        record = {**columns[id(column)], **fields.measurement_record(table, row, column, cell)}
        for number, value in enumerate(cell.values, 1):
            writer.writerow({k: _text(v) for k, v in {**record, "round": number, "value_ns": value}.items()})
    return out.getvalue()
