"""The HTML report: one self-contained page, and the same page in a real headless browser: its
script runs without error, the fragment sorts a table, a screenshot is written."""
import html.parser
import os
import subprocess
import tempfile
import unittest

import support
from strbench.report import document, html as report_html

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
            self._row = []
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
        elif tag == "table":
            self._table = None
        elif tag == "pre":
            self._in_errors = False


def default_doc():
    return document.build(support.analysed(support.DEFAULT_TEST4))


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


BROWSER = support.browser()


@unittest.skipIf(BROWSER is None, "no headless Chromium: install chromium-headless-shell (setup.sh does), "
                                  "or name it in STRBENCH_BROWSER")
class Browser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.doc = default_doc()
        cls.page = os.path.join(cls.tmp.name, "report.html")
        with open(cls.page, "w", encoding="utf-8") as f:
            f.write(report_html.render(cls.doc, SVG))
        cls.url = "file://" + cls.page

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def run_browser(self, *arguments):
        with tempfile.TemporaryDirectory() as profile:
            done = subprocess.run(support.browser_command(BROWSER, profile, *arguments), capture_output=True,
                                  text=True, timeout=90)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        return done.stdout

    def dom(self, fragment=""):
        page = Page(self.run_browser("--dump-dom", self.url + fragment))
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
        cases = [("#sort=against-baseline:3:desc", "against-baseline", 3, True),
                 ("#sort=raw-times:clang-libcxx", "raw-times", 5, False),
                 ("#sort=instructions:gcc&sort=raw-times:technique:desc", "raw-times", 1, True)]
        for fragment, table_id, index, descending in cases:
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

    def test_a_script_error_shows_in_the_page(self):
        broken = os.path.join(self.tmp.name, "broken.html")
        with open(broken, "w", encoding="utf-8") as f:
            f.write(report_html.render(self.doc).replace("applyFragment();\n", "applyFragment(); missing();\n", 1))
        page = Page(self.run_browser("--dump-dom", "file://" + broken))
        self.assertEqual(page.status.get("data-state"), "error")
        self.assertIn("missing", page.errors)

    def test_screenshot(self):
        """$STRBENCH_SCREENSHOT names a file to keep the screenshot in (the README's picture)."""
        shot = os.environ.get("STRBENCH_SCREENSHOT") or os.path.join(self.tmp.name, "report.png")
        self.run_browser(f"--screenshot={os.path.abspath(shot)}", "--window-size=1280,1000", "--hide-scrollbars",
                         self.url)
        with open(shot, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")


if __name__ == "__main__":
    unittest.main()
