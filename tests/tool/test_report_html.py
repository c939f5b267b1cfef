"""The HTML report: one self-contained page, and the same page in a real headless browser: its
script runs without error, the fragment sorts a table, a screenshot is written."""
import collections
import copy
import dataclasses
import html.parser
import json
import os
import re
import subprocess
import tempfile
import unittest

import support
from strbench.analysis import analyse, table
from strbench.data import results
from strbench.report import chart, chart_sweep, document, html as report_html, output, plot

SVG = ('<?xml version="1.0" encoding="utf-8" standalone="no"?>\n<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN"\n'
       '  "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd">\n<svg xmlns="http://www.w3.org/2000/svg" '
       'width="40" height="20"><rect width="40" height="20" fill="#888"/></svg>\n')


class Page(html.parser.HTMLParser):
    """The tables of a page ({id: {"head": [text], "rows": [[(text, attributes)]]}}), the ids and the
    attributes of #script-status."""

    def __init__(self, text):
        super().__init__()
        self.tables, self.ids, self.status, self.errors = {}, set(), {}, ""
        self._table = self._cell = None
        self._in_errors = False
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if "id" in attrs:
            self.ids.add(attrs["id"])
        if attrs.get("id") == "script-status":
            self.status = attrs
        self._in_errors = attrs.get("id") == "script-errors"
        if tag == "table":
            self._table = self.tables.setdefault(attrs["id"], {"head": [], "rows": []})
        elif tag == "tr" and self._table is not None:
            self._row, self._row_class = [], attrs.get("class") or ""
        elif tag in ("td", "th") and self._table is not None:
            self._cell = ["", attrs]

    def handle_data(self, data):
        if self._cell is not None:
            self._cell[0] += data
        if self._in_errors:
            self.errors += data

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self._cell is not None:
            self._row.append(tuple(self._cell))
            self._cell = None
        elif tag == "tr" and self._table is not None:
            if self._row and self._row[0][1].get("scope") == "col":
                self._table["head"] = [text for text, _ in self._row]
            else:
                self._table["rows"].append(self._row)
                self._table.setdefault("hidden", []).append("hidden" in self._row_class.split())
        elif tag == "table":
            self._table = None
        elif tag == "pre":
            self._in_errors = False


def default_doc():
    return document.build(support.analysed(support.DEFAULT_TEST4))


# Ends the attribute or the element it is written into and opens elements of its own, one with a handler.
INJECTED = '"><img src=x onerror="document.body.dataset.injected=1">\'<b title=\'&amp;'
# What a results file from another machine names, and the files' paths.
KINDS = ("program", "baseline", "technique", "configuration", "twin", "REF build", "REF", "label A", "label B",
         "host", "cpu", "flags", "heading", "path A", "path B")
IN_ATTRIBUTES = ("program", "baseline", "technique", "configuration", "twin", "REF build", "REF", "label A", "label B",
                 "flags")


def hostile(kind):
    return kind + INJECTED


def renamed(data, names):
    """data with every string and key that is a name of names replaced by its new name."""
    if isinstance(data, str):
        return names.get(data, data)
    if isinstance(data, list):
        return [renamed(x, names) for x in data]
    if isinstance(data, dict):
        return {names.get(k, k): renamed(v, names) for k, v in data.items()}
    return data


def named_table(name):
    """Two files of the recorded test5 run, each with a REF build, where name(kind) names every kind of
    KINDS: the program, the baseline and another technique, the configurations, the twin, the REF
    build and REF, the files' labels, the host, the CPU, a configuration's flags, the program's heading
    and the files' paths."""
    with open(support.path("results-test5.json"), encoding="utf-8") as f:
        data = json.load(f)
    ref = copy.deepcopy(next(c for c in data["configurations"] if c["name"] == "clang-libcxx"))
    data["configurations"].insert(-1, dict(ref, name="REF build", ref_of="clang-libcxx"))
    data["measurements"] += [dict(m, configuration="REF build") for m in data["measurements"]
                             if m["configuration"] == "clang-libcxx"]
    data["counts"]["configurations"]["REF build"] = data["counts"]["configurations"]["clang-libcxx"]
    data = renamed(data, {"test5": name("program"), "sprintf": name("baseline"),
                          "CharAryStream static": name("technique"), "gcc": name("configuration"),
                          "gcc twin": name("twin"), "REF build": name("REF build")})
    data["against"] = {"name": name("REF")}
    data["context"].update(host=name("host"), cpu_model=name("cpu"))
    gcc = data["configurations"][0]
    gcc["config"]["cxx_flags"] = name("flags")
    gcc["programs"][name("program")]["heading"] = name("heading")
    runs = [table.Run(name(f"path {x}"), results.Results(dict(data, label=name(f"label {x}")))) for x in "AB"]
    return analyse.analyse(runs, analyse.Options(baseline=name("baseline")))


def page_of(found, with_chart):
    """The page of an analysis, with its chart and its sweep charts or without any."""
    if not with_chart:
        return report_html.render(document.build(found))
    return report_html.render(document.build(found), chart.svg_text(found), chart_sweep.svg_texts(found.sweeps))


class Markup(html.parser.HTMLParser):
    """What a page is made of: its elements by tag and attribute names (those of the chart apart), the
    attributes' values and the texts outside scripts and styles."""

    def __init__(self, text):
        super().__init__()
        self.elements, self.chart_elements = collections.Counter(), set()
        self.values, self.texts = [], []  # values: (attribute name, value)
        self._svg, self._raw = 0, None
        self.feed(text)
        self.close()

    def handle_starttag(self, tag, attrs):
        self._svg += tag == "svg"
        element = (tag, tuple(sorted(name for name, _ in attrs)))
        if self._svg:
            self.chart_elements.add(element)
        else:
            self.elements[element] += 1
        self.values += [(name, value or "") for name, value in attrs]
        if tag in ("script", "style"):
            self._raw = tag

    def handle_endtag(self, tag):
        self._svg -= tag == "svg"
        if tag == self._raw:
            self._raw = None

    def handle_data(self, data):
        if self._raw is None:
            self.texts.append(data)


class SelfContained(unittest.TestCase):
    def test_every_part_and_nothing_to_load(self):
        doc = default_doc()
        text = report_html.render(doc, SVG)
        page = Page(text)
        self.assertEqual(set(page.tables), {t.id for t in doc.tables} | {"configurations"})
        for t in doc.tables:
            self.assertEqual(len(page.tables[t.id]["rows"]), len(t.rows), t.id)
        self.assertIn("findings", page.ids)
        self.assertIn("section-legend", page.ids)
        self.assertEqual(page.status.get("data-state"), "off")
        self.assertIn(report_html.CSP, text)
        self.assertNotRegex(text, r"<(link|img|iframe)\b|\bsrc=")
        # The chart sits inside the page without its prologue.
        self.assertEqual(text.count("<svg"), 1)
        self.assertNotIn("<?xml", text)
        self.assertNotIn("<!DOCTYPE svg", text)
        for line in doc.findings.lines:
            self.assertIn(report_html._inline(line.removeprefix("  - ")), text)

    def test_the_charts_come_before_the_tables(self):
        doc = default_doc()
        text = report_html.render(doc, SVG, [("test5", SVG), ("test6", SVG)])
        chart_at, findings_at = text.index('id="section-chart"'), text.index('id="findings"')
        first_table = min(text.index(f'id="section-{t.id}"') for t in doc.tables)
        self.assertLess(findings_at, chart_at)
        self.assertLess(chart_at, first_table)
        self.assertLess(text.index('id="chart-sweep-2"'), first_table)
        self.assertEqual(text.count("<svg"), 3)
        self.assertRegex(text, r'<nav><a href="#section-chart">Chart</a>')
        # A page without any chart has no section for one.
        self.assertNotIn("section-chart", report_html.render(doc))

    @unittest.skipUnless(plot.available(), "matplotlib is not installed")
    def test_the_sweep_chart_is_on_the_page(self):
        found = support.analysed("results-test5.json")
        self.assertTrue(found.sweeps)
        page = output.Output(found).text("html")
        self.assertEqual(page.count("<svg"), 1 + len(found.sweeps))
        self.assertIn(f"Length sweep: {found.sweeps[0].program}</h3><figure><svg", page)

    def test_the_page_says_how_to_sort_filter_and_show_its_headings(self):
        doc = default_doc()
        legend = report_html.render(doc).split('id="section-legend"', 1)[1]
        self.assertIn("counted from 1", legend)
        self.assertIn("<code>#filter=REGEX</code>", legend)
        for t in doc.tables:
            self.assertIn(f"<code>{t.id}</code>", legend)
        with open(os.path.join(support.ROOT, "setup.sh"), encoding="utf-8") as f:
            self.assertIn("fonts-noto-cjk", f.read().split('packages="', 1)[1].split('"', 1)[0].split())
        if doc.headings:
            self.assertIn("fonts-noto-cjk", report_html.render(doc))

    def test_verdict_cells(self):
        page = Page(report_html.render(default_doc()))
        rows = page.tables["against-baseline"]["rows"]
        cells = [c for row in rows for c in row[3:] if c[0]]
        for text, attrs in cells:
            verdict = text.rsplit(" ", 1)[-1]
            self.assertIn(verdict, ("faster", "slower", "same"))
            self.assertIn(verdict, attrs["class"].split())
            self.assertTrue(attrs["title"].startswith("median "))
            self.assertEqual(f"{float(attrs['data-key']):.2f}", text.split()[0])

    def test_text_is_escaped(self):
        doc = default_doc()
        t = doc.tables[0]
        odd = document.Cell("<b>&", "<b>&", "faster", 'a "quoted" <hint>')
        odd_table = document.Table(t.id, "<i>", t.columns[:1], ((odd,),), filter_column=None)
        doc = document.Document(doc.title, doc.runs, doc.noise, doc.findings, (odd_table,), doc.configurations,
                                doc.headings, ("`<x>` **bold**",), doc.hints)
        text = report_html.render(doc)
        self.assertIn('<td class="faster" data-key="&lt;b&gt;&amp;" title="a &quot;quoted&quot; &lt;hint&gt;">'
                      "&lt;b&gt;&amp;</td>", text)
        self.assertIn("<li><code>&lt;x&gt;</code> <strong>bold</strong></li>", text)
        self.assertNotIn("<i>", text)

    def test_an_id_is_escaped_wherever_it_is_written(self):
        """A document's ids are letters, digits and dashes; one that is not still stays in its attributes."""
        doc = default_doc()
        t = doc.tables[0]
        odd_table = dataclasses.replace(t, id=hostile("id"))
        doc = dataclasses.replace(doc, tables=(odd_table,))
        page, own = Markup(report_html.render(doc)), Markup(report_html.render(dataclasses.replace(doc, tables=(t,))))
        self.assertEqual(page.elements, own.elements)
        written = [(name, value) for name, value in page.values if hostile("id") in value]
        self.assertEqual(written, [("href", "#section-" + hostile("id")), ("id", "section-" + hostile("id")),
                                   ("data-table", hostile("id")), ("data-table", hostile("id")), ("id", hostile("id"))])


class HostileNames(unittest.TestCase):
    """Names from a results file of another machine that close an attribute or an element and open
    others reach the page as text: every name the file gives, in every text and attribute the page
    writes them into, the chart's too."""

    def test_the_page_has_its_own_elements_only_and_the_names_as_text(self):
        for with_chart in (False, True):
            with self.subTest(chart=with_chart):
                if with_chart and not plot.available():
                    self.skipTest("matplotlib is not installed")
                own = Markup(page_of(named_table(str), with_chart))
                got = Markup(page_of(named_table(hostile), with_chart))
                self.assertEqual(got.elements, own.elements)
                # The chart's layout follows the names' lengths: its tags and attributes, not their counts.
                for part in (lambda e: {e[0]}, lambda e: set(e[1])):
                    self.assertLessEqual(set().union(*map(part, got.chart_elements)),
                                         set().union(*map(part, own.chart_elements)))
                text, values = "\n".join(got.texts), "\n".join(value for _, value in got.values)
                for kind in KINDS:
                    self.assertIn(hostile(kind), text, kind)
                for kind in IN_ATTRIBUTES:  # sort keys, a filter's label
                    self.assertIn(hostile(kind), values, kind)
                # No piece of a name's markup stands anywhere but inside the whole name.
                for where in got.texts + [value for _, value in got.values]:
                    for kind in sorted(KINDS, key=len, reverse=True):
                        where = where.replace(hostile(kind), "")
                    self.assertNotIn("<img", where)
                    self.assertNotIn('onerror="', where)

    def test_ids_and_the_links_to_them(self):
        got = Markup(page_of(named_table(hostile), False))
        ids = [value for name, value in got.values if name == "id"]
        self.assertEqual(len(ids), len(set(ids)))
        for value in ids:
            self.assertRegex(value, r"^[A-Za-z][A-Za-z0-9-]*$")
        targets = [(name, value) for name, value in got.values if name in ("href", "data-table")]
        self.assertIn(("href", "#section-raw-times"), targets)
        for name, value in targets:
            self.assertIn(value.removeprefix("#") if name == "href" else value, ids)

    def test_every_column_heading_is_the_columns_label(self):
        doc = document.build(named_table(hostile))
        page = Page(report_html.render(doc))
        for t in doc.tables + (doc.configurations,):
            with self.subTest(t.id):
                self.assertEqual(page.tables[t.id]["head"], [c.label for c in t.columns])
        labelled = [h for h in page.tables["raw-times"]["head"] if h.startswith(hostile("label A"))]
        self.assertEqual(len(labelled), 5, "file A's gcc, clang-libcxx, mingw, REF build and twin")


BROWSER = support.browser()
# The fragments the browser tests open the report at, each in a frame of its own.
SORTS = [("#sort=against-baseline:4:desc", "against-baseline", 3, True),
         ("#sort=raw-times:clang-libcxx", "raw-times", 5, False),
         ("#sort=instructions:gcc&sort=raw-times:technique:desc", "raw-times", 1, True)]
# (fragment, whether it filters every filtered table, the pattern; None: a pattern that is none, which hides nothing)
FILTERS = [("#filter=CharAry%7C%5Esprintf%24", True, r"CharAry|^sprintf$"),
           ("#filter=raw-times:%5Estd", False, r"^std"),
           ("#sort=raw-times:2:desc&filter=raw-times:string", False, r"string"),
           ("#filter=(", None, None)]
# A page of frames, one per page and fragment the tests look at, the first filling the screenshot's window:
# once the frames have loaded, each frame's document is copied into a textarea of this page, which the one
# browser run dumps.
HARNESS = """<!DOCTYPE html><html><head><meta charset="utf-8"><style>body {{ margin: 0; }}
iframe {{ border: 0; display: block; width: 1280px; height: 1000px; }}</style></head><body>{frames}<script>
window.addEventListener("load", function () {{
  var frames = document.getElementsByTagName("iframe");
  for (var i = 0; i < frames.length; i++) {{
    var dump = document.createElement("textarea");
    dump.id = "frame-" + i;
    dump.textContent = frames[i].contentDocument.documentElement.outerHTML;
    document.body.appendChild(dump);
  }}
}});
</script></body></html>
"""


class Frames(html.parser.HTMLParser):
    """The documents a dump of HARNESS holds, in the order of its frames."""

    def __init__(self, text):
        super().__init__()
        self.documents, self._index = {}, None
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        found = re.fullmatch(r"frame-(\d+)", dict(attrs).get("id") or "")
        if tag == "textarea" and found:
            self._index = int(found.group(1))
            self.documents[self._index] = ""

    def handle_data(self, data):
        if self._index is not None:
            self.documents[self._index] += data

    def handle_endtag(self, tag):
        if tag == "textarea":
            self._index = None


@unittest.skipIf(BROWSER is None, "no headless Chromium: install chromium-headless-shell (setup.sh does), "
                                  "or name it in STRBENCH_BROWSER")
class Browser(unittest.TestCase):
    """One browser run for every case: the pages and fragments in frames of one page, dumped once, with
    the screenshot of the first frame (the report as opened)."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.doc = default_doc()
        pages = {"report.html": report_html.render(cls.doc, SVG),
                 "broken.html": report_html.render(cls.doc).replace("applyFragment();\n",
                                                                    "applyFragment(); missing();\n", 1),
                 "hostile.html": report_html.render(document.build(named_table(hostile)))}
        for name, text in pages.items():
            with open(os.path.join(cls.tmp.name, name), "w", encoding="utf-8") as f:
                f.write(text)
        cls.opened = [("report.html", "")] + [("report.html", f) for f, *_ in SORTS + FILTERS] + \
            [("broken.html", ""), ("hostile.html", "")]
        frames = "".join(f'<iframe scrolling="no" src="{name}{fragment.replace("&", "&amp;")}"></iframe>'
                         for name, fragment in cls.opened)
        harness = os.path.join(cls.tmp.name, "harness.html")
        with open(harness, "w", encoding="utf-8") as f:
            f.write(HARNESS.format(frames=frames))
        cls.shot = os.environ.get("STRBENCH_SCREENSHOT") or os.path.join(cls.tmp.name, "report.png")
        with tempfile.TemporaryDirectory() as profile:
            cls.done = subprocess.run(support.browser_command(
                BROWSER, profile, "--allow-file-access-from-files", "--dump-dom",
                f"--screenshot={os.path.abspath(cls.shot)}", "--window-size=1280,1000", "--hide-scrollbars",
                "file://" + harness), capture_output=True, text=True, timeout=90)
        cls.documents = Frames(cls.done.stdout).documents

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def page(self, name, fragment=""):
        """The page as the browser left it, opened at the fragment."""
        self.assertEqual(self.done.returncode, 0, self.done.stderr[-2000:])
        index = self.opened.index((name, fragment))
        self.assertIn(index, self.documents, "the frame's document is not in the dump")
        return self.documents[index]

    def dom(self, fragment=""):
        page = Page(self.page("report.html", fragment))
        self.assertEqual(page.status.get("data-state"), "ready", page.errors)
        self.assertEqual(page.errors, "")
        return page

    def test_the_script_runs_and_every_part_is_there(self):
        page = self.dom()
        self.assertEqual(set(page.tables), {t.id for t in self.doc.tables} | {"configurations"})
        self.assertIn("findings", page.ids)
        for t in self.doc.tables:
            self.assertEqual([len(r) for r in page.tables[t.id]["rows"]], [len(t.columns)] * len(t.rows), t.id)
            self.assertEqual(page.tables[t.id]["head"], [c.label for c in t.columns])

    def test_the_fragment_sorts(self):
        original = [[c[0] for c in row] for row in Page(report_html.render(self.doc)).tables["raw-times"]["rows"]]
        # Columns count from 1, as the page's legend says.
        for fragment, table_id, index, descending in SORTS:
            with self.subTest(fragment):
                rows = self.dom(fragment).tables[table_id]["rows"]
                keys = [row[index][1]["data-key"] for row in rows]
                present = [k for k in keys if k]
                numeric = "num" in (rows[0][index][1].get("class") or "")
                values = [float(k) for k in present] if numeric else [k.lower() for k in present]
                self.assertEqual(values, sorted(values, reverse=descending))
                self.assertEqual(keys[len(present):], [""] * (len(keys) - len(present)), "empty cells sort last")
                if table_id == "raw-times":
                    self.assertNotEqual([[c[0] for c in row] for row in rows], original)
                    self.assertEqual(sorted(tuple(c[0] for c in row) for row in rows),
                                     sorted(map(tuple, original)), "the same rows, reordered")

    def test_the_fragment_filters_by_a_regular_expression(self):
        filtered = [t.id for t in self.doc.tables if t.filter_column is not None]
        self.assertIn("raw-times", filtered)
        for fragment, everywhere, pattern in FILTERS:
            tables = filtered if everywhere else ["raw-times"] if everywhere is False else []
            with self.subTest(fragment):
                page = self.dom(fragment)
                for table_id in filtered:
                    rows, hidden = page.tables[table_id]["rows"], page.tables[table_id]["hidden"]
                    if table_id in tables:
                        kept = [not h for h in hidden]
                        self.assertEqual(kept, [re.search(pattern, row[1][0]) is not None for row in rows], table_id)
                        self.assertTrue(any(kept) and not all(kept), table_id)
                    else:
                        self.assertFalse(any(hidden), table_id)
                if "sort=" in fragment:
                    techniques = [row[1][0].lower() for row in page.tables["raw-times"]["rows"]]
                    self.assertEqual(techniques, sorted(techniques, reverse=True))

    def test_a_script_error_shows_in_the_page(self):
        page = Page(self.page("broken.html"))
        self.assertEqual(page.status.get("data-state"), "error")
        self.assertIn("missing", page.errors)

    def test_a_hostile_results_file_runs_no_handler(self):
        dom = self.page("hostile.html")
        page = Page(dom)
        self.assertEqual(page.status.get("data-state"), "ready", page.errors)
        self.assertNotIn("data-injected", dom)

    def test_screenshot(self):
        """$STRBENCH_SCREENSHOT names a file to keep the screenshot in (the README's picture)."""
        self.assertEqual(self.done.returncode, 0, self.done.stderr[-2000:])
        with open(self.shot, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")


if __name__ == "__main__":
    unittest.main()
