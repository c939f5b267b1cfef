"""Markdown report: the document (document.py) laid out as markdown, tables split to fit WIDTH
columns, list items folded, the first screen (up to the first table) to SCREEN columns; the
Regressions section, unfolded, at the end."""
from __future__ import annotations

import re
import textwrap

from strbench.report import document

WIDTH = 160  # a table wider than this is split into several with fewer columns, or listed
SCREEN = 100  # the title, the runs, the noise, the change and the findings fold to this
CODE = re.compile(r"`[^`\n]*`")
# What a markdown viewer takes for HTML or an autolink: a < before a letter, /, ! or ?. Written as &lt;
# everywhere, code spans too: which backticks pair up is the viewer's choice, and a field may hold some.
HTML_START = re.compile(r"<(?=[A-Za-z/!?])")


def no_html(text):
    """text with no tag, comment or autolink that a markdown viewer would render; a < before a space
    or a digit stays."""
    return HTML_START.sub("&lt;", text)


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


def _width(t, i):
    return max(3, len(_escape(t.columns[i].label)), *(len(_escape(row[i].text)) for row in t.rows)) + 3


def _chunks(t, keys):
    """The data columns of a document.Table in groups that fit in WIDTH beside the first keys columns;
    None where one of them does not fit even alone."""
    base = 1 + sum(_width(t, i) for i in range(keys))
    chunks, current, used = [], [], base
    for i in range(keys, len(t.columns)):
        if base + _width(t, i) > WIDTH:
            return None
        if current and used + _width(t, i) > WIDTH:
            chunks.append(current)
            current, used = [], base
        current.append(i)
        used += _width(t, i)
    return chunks + [current] if current else chunks


def _listed(t):
    """A table too wide for WIDTH as a list, an item per row: "label: text; label: text"."""
    return "\n".join(_wrap("- " + "; ".join(f"{c.label}: {cell.text}" for c, cell in zip(t.columns, row)
                                            if cell.text)) for row in t.rows)


def table_text(t):
    """A document.Table as one or more markdown tables, each at most WIDTH columns: a wider one is split
    by columns, its key columns (document.Table.keys) first in each part, and only the rows with
    something in that part where the keys are the standard ones; one that cannot be split so is listed
    row by row."""
    if not t.rows:
        return "(no rows)"
    keyed = t.columns[:len(document.KEY_COLUMNS)] == document.KEY_COLUMNS
    keys = t.keys if t.keys is not None else len(document.KEY_COLUMNS) if keyed else None
    whole = sum(_width(t, i) for i in range(len(t.columns))) + 1 <= WIDTH
    if keys is None or keys >= len(t.columns):
        if whole or keys is not None:
            return markdown_table([c.label for c in t.columns], [[c.text for c in row] for row in t.rows],
                                  [c.numeric for c in t.columns])
        return _listed(t)
    chunks = _chunks(t, keys)
    if chunks is None:
        return _listed(t)
    tables = []
    for chunk in chunks:
        indices = list(range(keys)) + chunk
        rows = [row for row in t.rows if not keyed or any(row[i].text for i in chunk)]
        tables.append(markdown_table([t.columns[i].label for i in indices],
                                     [[row[i].text for i in indices] for row in rows],
                                     [t.columns[i].numeric for i in indices]))
    return "\n\n".join(tables)


def _wrap(item, indent="  ", width=WIDTH):
    """A list item folded to width columns, its continuation lines indented; a `code` span is not
    broken, so that a name stays whole and as the programs print it."""
    # A " - " inside the text stays on its line: at the start of a line it would begin a list.
    text = CODE.sub(lambda m: m.group(0).replace(" ", "\1"), item.replace(" - ", "\0- "))
    text = textwrap.fill(text, width, subsequent_indent=indent, break_long_words=False, break_on_hyphens=False)
    return text.replace("\0", " ").replace("\1", " ")


def items(lines, width=WIDTH):
    """Lines as list items; a line starting "  - " is a sub-item of the line before."""
    out = []
    for line in lines:
        if line.startswith("  - "):
            out.append(_wrap(line, "    ", width))
        else:
            out.append(_wrap(f"- {line}", "  ", width))
    return out


def render_document(doc):
    out = [f"# {doc.title}", ""]
    if doc.techniques:
        out += [f"## {document.TECHNIQUES_TITLE}", ""] + items(doc.techniques, SCREEN) + [""]
    for run in doc.runs:
        out += [run.title, ""] + items(run.lines, SCREEN) + [""]
    recommendation = [f"## {document.RECOMMENDATION_TITLE}", ""] + items(doc.recommendations, SCREEN) + [""] \
        if doc.recommendations else []
    # Right after the runs; a report of a change opens with the change, then says what to use.
    if not doc.changes:
        out += recommendation
    if doc.noise:
        out += items(doc.noise, SCREEN) + [""]
    for section in doc.changes:
        out += [f"## {section.title}", ""] + items(section.lines, SCREEN) + [""]
    if doc.changes:
        out += recommendation
    out += [f"## {document.FINDINGS_TITLE}", ""] + (items(doc.findings.lines, SCREEN) or ["Nothing was paired."]) \
        + [""]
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
    return no_html("\n".join(out) + "\n")


HELP = "markdown (default)"
VALUES = False  # --values: not taken
TERMINAL = True  # the report a reader reads: it carries the runs' warnings and the regressions itself


def render(analysis):
    """The markdown report of an analysis.Analysis."""
    return render_document(document.build(analysis))


def text(output):
    return render_document(output.document)
