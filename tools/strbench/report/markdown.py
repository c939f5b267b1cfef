"""Markdown report: the document (document.py) laid out as markdown, tables split to fit WIDTH
columns, list items folded; the Regressions section, unfolded, at the end."""
from __future__ import annotations

import textwrap

from strbench.report import document

WIDTH = 160  # a table wider than this is split into several with fewer columns


def _escape(text):
    """A cell's text on one line of its table: a | escaped, line breaks written as \\n and \\r."""
    return str(text).replace("|", "\\|").replace("\r", "\\r").replace("\n", "\\n")


def markdown_table(header, rows, right):
    """right: per column, whether it is right-aligned (numbers)."""
    cells = [[_escape(c) for c in header]] + [[_escape(c) for c in row] for row in rows]
    widths = [max(3, *(len(r[i]) for r in cells)) for i in range(len(header))]

    def line(row):
        return "| " + " | ".join(c.rjust(w) if r else c.ljust(w) for c, w, r in zip(row, widths, right)) \
            + " |"

    rule = "|" + "|".join(("-" * (w + 1) + ":") if r else ("-" * (w + 2)) for w, r in zip(widths, right)) \
        + "|"
    return "\n".join([line(cells[0]), rule] + [line(r) for r in cells[1:]])


def _chunks(t, keys):
    """The data columns of a document.Table in groups that fit in WIDTH beside the first keys columns."""
    def width(i):
        return max(3, len(_escape(t.columns[i].label)), *(len(_escape(row[i].text)) for row in t.rows)) + 3

    base = 1 + sum(width(i) for i in range(keys))
    chunks, current, used = [], [], base
    for i in range(keys, len(t.columns)):
        if current and used + width(i) > WIDTH:
            chunks.append(current)
            current, used = [], base
        current.append(i)
        used += width(i)
    return chunks + [current] if current else chunks


def table_text(t):
    """A document.Table as one or more markdown tables: a row table (its key columns first) is split
    by columns, a table without key columns is printed whole."""
    keyed = t.columns[:len(document.KEY_COLUMNS)] == document.KEY_COLUMNS
    if not t.rows:
        return "(no rows)"
    if not keyed:
        return markdown_table([c.label for c in t.columns], [[c.text for c in row] for row in t.rows],
                              [c.numeric for c in t.columns])
    keys = len(document.KEY_COLUMNS)
    tables = []
    for chunk in _chunks(t, keys):
        indices = list(range(keys)) + chunk
        rows = [row for row in t.rows if any(row[i].text for i in chunk)]
        tables.append(markdown_table([t.columns[i].label for i in indices],
                                     [[row[i].text for i in indices] for row in rows],
                                     [t.columns[i].numeric for i in indices]))
    return "\n\n".join(tables)


def _wrap(item, indent="  "):
    """A list item folded to WIDTH columns, its continuation lines indented."""
    # A " - " inside the text stays on its line: at the start of a line it would begin a list.
    text = textwrap.fill(item.replace(" - ", "\0- "), WIDTH, subsequent_indent=indent, break_long_words=False,
                         break_on_hyphens=False)
    return text.replace("\0", " ")


def items(lines):
    """Lines as list items; a line starting "  - " is a sub-item of the line before."""
    out = []
    for line in lines:
        if line.startswith("  - "):
            out.append(_wrap(line, "    "))
        else:
            out.append(_wrap(f"- {line}"))
    return out


def render_document(doc):
    out = [f"# {doc.title}", ""]
    if doc.techniques:
        out += [f"## {document.TECHNIQUES_TITLE}", ""] + items(doc.techniques) + [""]
    for run in doc.runs:
        out += [run.title, ""] + items(run.lines) + [""]
    if doc.noise:
        out += items(doc.noise) + [""]
    for section in doc.changes:
        out += [f"## {section.title}", ""] + items(section.lines) + [""]
    out += [f"## {document.FINDINGS_TITLE}", ""] + (items(doc.findings.lines) or ["Nothing was paired."]) + [""]
    for t in doc.tables:
        out += [f"## {t.title}", ""]
        if t.note:
            out += [_wrap(t.note, ""), ""]
        out += [table_text(t), ""]
    out += [f"## {doc.configurations.title}", "", table_text(doc.configurations), ""]
    if doc.headings:
        out += ["Program headings:", ""] + items(doc.headings) + [""]
    out += ["Legend:", ""] + items(doc.legend)
    if doc.hints:
        out += ["", "Hints:", ""] + items(doc.hints)
    if doc.regressions:
        out += ["", "## Regressions", ""] + list(doc.regressions)
    return "\n".join(out) + "\n"


HELP = "markdown (default)"
VALUES = False  # --values: not taken
TERMINAL = True  # the report a reader reads: it carries the runs' warnings and the regressions itself


def render(analysis):
    """The markdown report of an analysis.Analysis."""
    return render_document(document.build(analysis))


def text(output):
    return render_document(output.document)
