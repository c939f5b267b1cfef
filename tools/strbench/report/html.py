"""HTML report: one self-contained page of a document.Document. Styles, script and the charts (SVG)
are inline and the page loads nothing, so it opens from file:// without a network. The charts come
right after the findings, the tables after them. Every table sorts by any column and filters its
rows by a regular expression searched in the technique, as --techniques does; without scripts it is
a plain readable page.

The page honours a fragment (USAGE says it to the reader): #sort=<table id>:<column number from 1, or
its heading>[:desc] sorts a table, #filter=<regex> filters every table, #filter=<table id>:<regex>
one; several joined by "&", each part URL-encoded. Once its script has run it sets
data-state="ready" on #script-status; window.onerror and any blocked load set it to "error" and write
the message into #script-errors."""
from __future__ import annotations

import html
import os
import re

from strbench.data import callees
from strbench.report import document


SUFFIXES = (".html", ".htm")
HELP = "html (one page with the chart inline)"

# No network and no other file: only inline styles, inline scripts and data: images.
CSP = "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:"

STYLE = """
:root { --fg: #1f2328; --muted: #59636e; --line: #d1d9e0; --head: #f6f8fa; --accent: #0969da;
  --faster-bg: #dafbe1; --faster-fg: #116329; --slower-bg: #ffebe9; --slower-fg: #a40e26;
  --same-bg: #f6f8fa; --same-fg: #59636e; }
* { box-sizing: border-box; }
body { margin: 0 auto; max-width: 1280px; padding: 24px 32px 48px; color: var(--fg); background: #fff;
  font: 14px/1.5 system-ui, -apple-system, "Segoe UI", "Noto Sans", "DejaVu Sans", "Noto Sans CJK JP",
  "Noto Sans JP", "Hiragino Sans", "Yu Gothic", sans-serif; }
h1 { font-size: 22px; margin: 0 0 12px; }
h2 { font-size: 17px; margin: 28px 0 6px; padding-bottom: 4px; border-bottom: 1px solid var(--line); }
h3 { font-size: 14px; margin: 12px 0 4px; }
code { font: 12.5px/1.4 ui-monospace, "DejaVu Sans Mono", monospace; background: var(--head);
  padding: 0 3px; border-radius: 3px; }
ul { margin: 4px 0; padding-left: 22px; }
li { margin: 2px 0; }
.runs { display: flex; flex-wrap: wrap; gap: 8px 32px; color: var(--muted); font-size: 13px; }
.runs ul { padding-left: 18px; }
.noise { background: var(--head); border-left: 4px solid var(--accent); padding: 6px 12px; margin: 12px 0; }
#findings { background: #fff8e6; border: 1px solid #f0d78c; border-radius: 6px; padding: 4px 18px 10px;
  margin: 16px 0; }
#findings h2 { border: 0; margin-top: 10px; }
nav { display: flex; flex-wrap: wrap; gap: 2px 16px; font-size: 13px; margin: 8px 0; }
nav a { color: var(--accent); text-decoration: none; }
.note { color: var(--muted); margin: 2px 0 6px; }
.controls { display: none; margin: 4px 0 6px; }
.js .controls { display: block; }
.controls input { font: inherit; padding: 3px 8px; width: 260px; border: 1px solid var(--line); border-radius: 4px; }
.controls .shown { color: var(--muted); margin-left: 10px; font-size: 12.5px; }
.controls input.invalid { border-color: var(--slower-fg); }
.scroll { overflow-x: auto; max-width: 100%; }
table { border-collapse: collapse; font-size: 13px; margin: 4px 0 8px; }
th, td { border: 1px solid var(--line); padding: 3px 8px; white-space: nowrap; }
th { background: var(--head); font-weight: 600; text-align: left; position: sticky; top: 0; }
th.num, td.num { text-align: right; font-variant-numeric: tabular-nums; }
.js th { cursor: pointer; user-select: none; }
.js th:hover { background: #eaeef2; }
th[aria-sort="ascending"]::after { content: " \\25B2"; font-size: 10px; }
th[aria-sort="descending"]::after { content: " \\25BC"; font-size: 10px; }
td.faster { background: var(--faster-bg); color: var(--faster-fg); }
td.slower { background: var(--slower-bg); color: var(--slower-fg); }
td.same { background: var(--same-bg); color: var(--same-fg); }
td[title] { cursor: help; }
tr.hidden { display: none; }
figure { margin: 8px 0; }
figure svg { max-width: 100%; height: auto; }
.legend { color: var(--muted); font-size: 13px; }
#script-status { color: var(--muted); font-size: 12px; margin-top: 24px; }
#lead { display: flex; gap: 20px; align-items: flex-start; margin: 4px 0 12px; }
#lead .answer { flex: 1 1 55%; min-width: 0; }
#lead .answer > ul { background: #eef6ff; border: 1px solid #b6d4fe; border-radius: 6px; padding: 6px 12px 6px 28px; }
#lead h2 { margin-top: 0; }
#lead figure { flex: 0 1 auto; margin: 0; }
#lead figure svg { display: block; max-height: 84vh; width: auto; max-width: 100%; }
.bars { font-size: 11.5px; margin: 6px 0; }
.bars h3 { margin: 6px 0 2px; font-size: 13px; }
.bar-row { display: flex; align-items: center; gap: 6px; height: 13px; margin: 1px 0; }
.bar-row .name { flex: 0 0 170px; text-align: right; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.bar-row .bar { flex: 1 1 auto; display: flex; height: 10px; }
.bar-row .bar span { display: block; height: 100%; }
.bar-row .total { flex: 0 0 44px; color: var(--muted); font-variant-numeric: tabular-nums; }
.bar-key { display: flex; flex-wrap: wrap; gap: 2px 10px; color: var(--muted); margin: 2px 0 4px; }
.bar-key i { display: inline-block; width: 9px; height: 9px; margin-right: 3px; vertical-align: -1px; }
#script-errors { color: var(--slower-fg); }
"""

# Runs first, in the head: records every error, including a blocked load, into the page.
GUARD = """
(function () {
  function record(text) {
    var status = document.getElementById("script-status");
    var errors = document.getElementById("script-errors");
    if (status) { status.setAttribute("data-state", "error"); status.textContent = "script error"; }
    if (errors) { errors.hidden = false; errors.textContent += text + "\\n"; }
    else { (window.strbenchErrors = window.strbenchErrors || []).push(text); }
  }
  window.onerror = function (message, source, line) { record(message + " (line " + line + ")"); };
  document.addEventListener("securitypolicyviolation", function (e) {
    record("blocked " + e.violatedDirective + ": " + e.blockedURI);
  });
  document.documentElement.className += " js";
})();
"""

SCRIPT = """
(function () {
  function keyOf(cell, numeric) {
    var key = cell.getAttribute("data-key");
    if (key === null || key === "") { return null; }
    return numeric ? parseFloat(key) : key.toLowerCase();
  }
  function sortTable(table, column, descending) {
    var head = table.tHead.rows[0].cells;
    var numeric = head[column].classList.contains("num");
    var body = table.tBodies[0];
    var rows = Array.prototype.slice.call(body.rows);
    rows.forEach(function (row, i) { if (!row.hasAttribute("data-order")) { row.setAttribute("data-order", i); } });
    rows.sort(function (a, b) {
      var x = keyOf(a.cells[column], numeric), y = keyOf(b.cells[column], numeric);
      if (x === null || y === null) {
        if (x === y) { return a.getAttribute("data-order") - b.getAttribute("data-order"); }
        return x === null ? 1 : -1;
      }
      var order = x < y ? -1 : x > y ? 1 : a.getAttribute("data-order") - b.getAttribute("data-order");
      return descending && x !== y ? -order : order;
    });
    rows.forEach(function (row) { body.appendChild(row); });
    for (var i = 0; i < head.length; i++) {
      head[i].setAttribute("aria-sort", i === column ? (descending ? "descending" : "ascending") : "none");
    }
  }
  // A regular expression searched in the row's technique, as --techniques does (case matters).
  function filterTable(table, text) {
    var column = parseInt(table.getAttribute("data-filter-column"), 10);
    var input = document.querySelector('.controls input[data-table="' + CSS.escape(table.id) + '"]');
    var counter = document.querySelector('.shown[data-table="' + CSS.escape(table.id) + '"]');
    var pattern, shown = 0, rows = table.tBodies[0].rows;
    if (input && input.value !== text) { input.value = text; }
    try { pattern = new RegExp(text); } catch (e) {
      if (input) { input.classList.add("invalid"); }
      if (counter) { counter.textContent = "not a regular expression"; }
      return;
    }
    if (input) { input.classList.remove("invalid"); }
    for (var i = 0; i < rows.length; i++) {
      var match = pattern.test(rows[i].cells[column].textContent);
      rows[i].classList.toggle("hidden", !match);
      if (match) { shown++; }
    }
    if (counter) { counter.textContent = text ? shown + " of " + rows.length + " rows" : ""; }
  }
  // A column by its number, counted from 1, or by its heading.
  function columnIndex(table, name) {
    var head = table.tHead.rows[0].cells;
    if (/^[0-9]+$/.test(name)) {
      var number = parseInt(name, 10);
      return number >= 1 && number <= head.length ? number - 1 : -1;
    }
    for (var i = 0; i < head.length; i++) { if (head[i].textContent === name) { return i; } }
    return -1;
  }
  function applyFragment() {
    window.location.hash.replace(/^#/, "").split("&").forEach(function (raw) {
      var part;
      try { part = decodeURIComponent(raw); } catch (e) { return; }
      var m = /^sort=([^:]+):(.+?)(?::(asc|desc))?$/.exec(part);
      if (m) {
        var table = document.getElementById(m[1]);
        if (!table || table.tagName !== "TABLE") { return; }
        var column = columnIndex(table, m[2]);
        if (column >= 0) { sortTable(table, column, m[3] === "desc"); }
        return;
      }
      var f = /^filter=([\\s\\S]*)$/.exec(part);
      if (!f) { return; }
      var filtered = Array.prototype.filter.call(document.querySelectorAll("table.data[data-filter-column]"),
                                                 function (t) { return f[1].indexOf(t.id + ":") === 0; });
      var text = filtered.length ? f[1].slice(filtered[0].id.length + 1) : f[1];
      if (!filtered.length) { filtered = document.querySelectorAll("table.data[data-filter-column]"); }
      Array.prototype.forEach.call(filtered, function (t) { filterTable(t, text); });
    });
  }
  var tables = document.querySelectorAll("table.data");
  Array.prototype.forEach.call(tables, function (table) {
    Array.prototype.forEach.call(table.tHead.rows[0].cells, function (th, i) {
      th.setAttribute("aria-sort", "none");
      th.addEventListener("click", function () {
        sortTable(table, i, th.getAttribute("aria-sort") === "ascending");
      });
    });
  });
  Array.prototype.forEach.call(document.querySelectorAll(".controls input"), function (input) {
    var table = document.getElementById(input.getAttribute("data-table"));
    input.addEventListener("input", function () { filterTable(table, input.value); });
  });
  window.addEventListener("hashchange", applyFragment);
  applyFragment();
  var status = document.getElementById("script-status");
  var early = window.strbenchErrors || [];
  if (early.length) {
    status.setAttribute("data-state", "error");
    status.textContent = "script error";
    var errors = document.getElementById("script-errors");
    errors.hidden = false;
    errors.textContent += early.join("\\n") + "\\n";
  } else if (status.getAttribute("data-state") !== "error") {
    status.setAttribute("data-state", "ready");
    status.textContent = "sorting and filtering ready";
  }
})();
"""


def _inline(text):
    """Escaped text with the document's two marks: `code` and **bold**."""
    out = html.escape(text, quote=False)
    out = re.sub(r"`([^`]+)`", r"<code>\1</code>", out)
    return re.sub(r"\*\*([^*]+)\*\*", r"<strong>\1</strong>", out)


def _attr(text):
    return html.escape(str(text), quote=True)


def _items(lines):
    """<ul> of lines; a line starting "  - " is a sub-item of the line before."""
    items = []
    for line in lines:
        if line.startswith("  - ") and items:
            items[-1][1].append(line[4:])
        else:
            items.append((line, []))
    out = []
    for line, subs in items:
        inner = "<ul>" + "".join(f"<li>{_inline(s)}</li>" for s in subs) + "</ul>" if subs else ""
        out.append(f"<li>{_inline(line)}{inner}</li>")
    return "<ul>" + "".join(out) + "</ul>"


def _key(value):
    if value is None:
        return ""
    if isinstance(value, bool):
        return str(int(value))
    if isinstance(value, (int, float)):
        return repr(float(value))
    return str(value)


def _table(t, before=""):
    """A table's section; before: what it shows above the table (a chart of its figures)."""
    ident = _attr(t.id)
    out = [f'<section class="table" id="section-{ident}">', f"<h2>{_inline(t.title)}</h2>"]
    if t.note:
        out.append(f'<p class="note">{_inline(t.note)}</p>')
    if before:
        out.append(before)
    if t.filter_column is not None:
        label = _attr(t.columns[t.filter_column].label)
        out.append(f'<div class="controls"><input type="search" data-table="{ident}" '
                   f'placeholder="filter by {label} (regular expression)" '
                   f'aria-label="filter {_attr(t.title)} by {label}, a regular expression">'
                   f'<span class="shown" data-table="{ident}"></span></div>')
    filter_attr = f' data-filter-column="{_attr(t.filter_column)}"' if t.filter_column is not None else ""
    out.append(f'<div class="scroll"><table class="data" id="{ident}"{filter_attr}><thead><tr>')
    num = ' class="num"'
    out += [f'<th{num if c.numeric else ""} scope="col">{html.escape(c.label)}</th>' for c in t.columns]
    out.append("</tr></thead><tbody>")
    for row in t.rows:
        cells = []
        for column, cell in zip(t.columns, row):
            classes = " ".join(x for x in ("num" if column.numeric else "", cell.verdict or "") if x)
            attrs = f' class="{_attr(classes)}"' if classes else ""
            attrs += f' data-key="{_attr(_key(cell.key))}"'
            if cell.interval:
                attrs += f' title="{_attr(cell.interval)}"'
            cells.append(f"<td{attrs}>{html.escape(cell.text)}</td>")
        out.append("<tr>" + "".join(cells) + "</tr>")
    out.append("</tbody></table></div></section>")
    return "\n".join(out)


def _svg(text):
    """The chart's SVG without its XML declaration and doctype, to sit inside the page."""
    text = re.sub(r"^\s*<\?xml[^>]*\?>", "", text)
    return re.sub(r"<!DOCTYPE[^>]*>", "", text, count=1).strip()


# How the page is used, in its legend.
USAGE = ("page: a click on a column's heading sorts the table by it; the box above a table filters its rows by a "
         "regular expression searched in the technique, as --techniques does (case matters). A link can carry "
         "both: `#sort=TABLE:N` sorts by the N-th column, counted from 1, or by a heading's text in place of N, "
         "`:desc` after it the other way; `#filter=REGEX` filters every table, `#filter=TABLE:REGEX` one; "
         "several joined by `&`, each URL-encoded, e.g. `#sort=raw-times:4:desc&filter=CharAry|sprintf`. "
         "TABLE is a table's id, of these: {ids}")
CJK_NOTE = ("the headings are the programs' own, in Japanese: a CJK font shows them (Noto Sans CJK, Debian's "
            "fonts-noto-cjk, which setup.sh installs)")


# A colour per callee group (data/callees.GROUPS), for the stacked bars.
GROUP_COLOURS = {"stdio": "#4e79a7", "locale": "#e15759", "stream": "#f28e2b", "string": "#76b7b2",
                 "allocation": "#b07aa1", "memcpy": "#59a14f", "strlen": "#edc948", "number": "#9c755f",
                 "own": "#bab0ac", "other": "#d4d4d4", "unnamed": "#555555"}


def _bars(bars, title, scale=None):
    """Stacked bars of where the instructions go (document.Bar), a row each, the widths to the largest
    total (or scale), with a key of the groups shown."""
    if not bars:
        return ""
    largest = scale or max(b.total for b in bars) or 1.0
    used = [key for key in callees.KEYS if any(dict(b.parts).get(key, 0) >= 0.5 for b in bars)]
    out = [f'<div class="bars"><h3>{_inline(title)}</h3><div class="bar-key">']
    out += [f'<span><i style="background:{GROUP_COLOURS[k]}"></i>{html.escape(callees.BY_KEY[k].label)}</span>'
            for k in used]
    out.append("</div>")
    for b in bars:
        name = f"{b.technique} set {b.input_set}"
        spans = []
        for key, value in b.parts:
            if value < 0.5:
                continue
            tip = f"{name}, {b.column}: {callees.BY_KEY[key].label} {value:.0f} of {b.total:.0f} instructions"
            spans.append(f'<span style="width:{100 * value / largest:.2f}%;background:{GROUP_COLOURS[key]}" '
                         f'title="{_attr(tip)}"></span>')
        out.append(f'<div class="bar-row"><span class="name" title="{_attr(name)}">{html.escape(name)}</span>'
                   f'<span class="bar">{"".join(spans)}</span><span class="total">{b.total:.0f}</span></div>')
    out.append("</div>")
    return "".join(out)


def _lead_bars(doc):
    """The bars beside the answer: the programs of the recommendation (the first of the document's
    Bars where none is named), in its first configuration that was counted, input set 0."""
    named = [b for b in doc.bars if b.program in doc.line_programs] or list(doc.bars[:1])
    picked = [bar for group in named for bar in group.bars]
    if not picked:
        return ""
    column = picked[0].column
    first_set = min(b.input_set for b in picked)
    chosen, seen = [], set()
    for b in picked:  # a row of two of the programs once, as the recommendation takes it
        if b.column == column and b.input_set == first_set and b.technique not in seen:
            seen.add(b.technique)
            chosen.append(b)
    chosen.sort(key=lambda b: b.total)
    programs = " and ".join(g.program for g in named)
    return _bars(chosen, f"Where the instructions go: {programs}, `{column}`, set {first_set}, instructions per line")


def _charts(chart_svg, sweep_svgs, lead=False):
    """The chart section: the chart (unless it leads the page), then each swept program's chart."""
    out = ['<section id="section-chart"><h2>Chart</h2>']
    if chart_svg and lead:
        out.append('<p class="note">The chart is at the top of the page, beside what to use.</p>')
    elif chart_svg:
        out.append(f"<figure>{_svg(chart_svg)}</figure>")
    for index, (program, svg) in enumerate(sweep_svgs, 1):
        out.append(f'<h3 id="chart-sweep-{index}">Length sweep: {html.escape(program)}</h3>'
                   f"<figure>{_svg(svg)}</figure>")
    out.append("</section>")
    return "".join(out)


def render(doc, chart_svg=None, sweep_svgs=()):
    """The page of a document.Document; chart_svg: the chart as SVG text, or None; sweep_svgs:
    [(program, SVG text)] of the swept programs' charts."""
    tables = list(doc.tables)
    out = ["<!DOCTYPE html>", '<html lang="en"><head><meta charset="utf-8">',
           f'<meta http-equiv="Content-Security-Policy" content="{CSP}">',
           '<meta name="viewport" content="width=device-width, initial-scale=1">',
           f"<title>{html.escape(doc.title)}</title>",
           f"<script>{GUARD}</script>", f"<style>{STYLE}</style>", "</head><body>",
           f"<h1>{_inline(doc.title)}</h1>"]
    if doc.techniques:
        out.append(f'<section id="techniques"><h2>Your techniques</h2>{_items(doc.techniques)}</section>')
    lead = bool(doc.recommendations)
    if lead:
        # The first screen: what to use and where the instructions go, the chart beside them.
        intro, *answers = doc.recommendations
        out.append(f'<section id="lead"><div class="answer"><h2>{document.RECOMMENDATION_TITLE}</h2>'
                   f'<p class="note">{_inline(intro)}</p>{_items(answers)}{_lead_bars(doc)}</div>'
                   + (f'<figure id="lead-chart">{_svg(chart_svg)}</figure>' if chart_svg else "") + "</section>")
    out.append('<div class="runs">')
    for run in doc.runs:
        out.append(f"<div><h3>{_inline(run.title)}</h3>{_items(run.lines)}</div>")
    out.append("</div>")
    out += [f'<p class="noise">{_inline(line)}</p>' for line in doc.noise]
    out += [f'<section class="change"><h2>{_inline(c.title)}</h2>{_items(c.lines)}</section>' for c in doc.changes]
    out.append(f'<section id="findings"><h2>What this run says</h2>{_items(doc.findings.lines)}</section>')
    charted = bool(chart_svg or sweep_svgs)
    links = ([("chart", "Chart")] if charted else []) + [(t.id, t.title) for t in tables]
    links += [("configurations", "Configurations"), ("legend", "Legend")]
    out.append("<nav>" + "".join(f'<a href="#section-{_attr(i)}">{_inline(title)}</a>' for i, title in links)
               + "</nav>")
    if charted:
        out.append(_charts(chart_svg, sweep_svgs, lead))
    bars = {b.table_id: b for b in doc.bars}
    for t in tables:
        found = bars.get(t.id)
        out.append(_table(t, _bars(found.bars, f"{found.program}: instructions per line by where they go")
                          if found else ""))
    out.append(_table(doc.configurations))
    if doc.headings:
        out.append(f'<h3>Program headings</h3><p class="note">{_inline(CJK_NOTE)}</p>{_items(doc.headings)}')
    usage = USAGE.format(ids=", ".join(f"`{t.id}`" for t in tables + [doc.configurations]))
    out.append(f'<section id="section-legend" class="legend"><h2>Legend</h2>{_items(doc.legend + (usage,))}')
    if doc.hints:
        out.append(f"<h3>Hints</h3>{_items(doc.hints)}")
    out.append("</section>")
    out.append('<div id="script-status" data-state="off">scripts off: the tables are in the order written</div>')
    out.append('<pre id="script-errors" hidden></pre>')
    out.append(f"<script>{SCRIPT}</script>")
    out.append("</body></html>")
    return "\n".join(out) + "\n"


def text(output):
    """The page of a report.output.Output: its document, its chart inline."""
    return render(output.document, output.chart_svg, output.sweep_svgs)


def write(path, text):
    """Writes the page at path, its directories created, through a temporary file."""
    directory = os.path.dirname(path)
    if directory:
        os.makedirs(directory, exist_ok=True)
    temporary = f"{path}.tmp{os.getpid()}"
    try:
        with open(temporary, "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(temporary, path)
    finally:
        if os.path.exists(temporary):
            os.remove(temporary)
