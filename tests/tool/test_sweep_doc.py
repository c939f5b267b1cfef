"""docs/sweep.md against tools/sweep_doc.py: the page's marked blocks are what its results file gives, a
stale figure is caught and rewritten, the text around the blocks is kept, and a page that names nothing
to fill from is refused."""
import contextlib
import importlib.util
import io
import os
import shutil
import tempfile
import unittest

import support

SCRIPT = os.path.join(support.ROOT, "tools", "sweep_doc.py")
DOC = os.path.join(support.ROOT, "docs", "sweep.md")
_spec = importlib.util.spec_from_file_location("sweep_doc", SCRIPT)
sweep_doc = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(sweep_doc)


def run(*argv):
    """(exit status, stdout, stderr) of the script's main."""
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        status = sweep_doc.main(list(argv))
    return status, out.getvalue(), err.getvalue()


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


class Page(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="strbench-sweep-doc-")
        self.addCleanup(shutil.rmtree, self.directory)
        self.doc = os.path.join(self.directory, "sweep.md")
        shutil.copy(DOC, self.doc)
        shutil.copy(os.path.join(support.ROOT, "docs", "sweep-results.json"), self.directory)

    def write(self, text):
        with open(self.doc, "w", encoding="utf-8") as f:
            f.write(text)

    def test_the_page_is_what_its_results_file_gives(self):
        status, out, err = run("--check", DOC)
        self.assertEqual((status, err), (0, ""), out)
        text = read(DOC)
        for name in sweep_doc.BLOCKS:
            self.assertIn(f"<!-- figures {name} -->\n", text)
        # The blocks carry the run's own figures.
        s, _ = sweep_doc.the_sweep(os.path.join(support.ROOT, "docs", "sweep-results.json"))
        gcc = next(f for f in s.fits if (f.configuration, f.technique) == ("gcc", "to_chars+memcpy"))
        self.assertIn(f"| `to_chars+memcpy` | {sweep_doc._n(gcc.time.fixed)}, {sweep_doc._n(gcc.time.per_byte)} |",
                      text)

    def test_a_stale_figure_is_caught_and_rewritten(self):
        original = read(self.doc)
        row = next(line for line in original.splitlines() if line.startswith("| `to_chars+memcpy` |"))
        stale = original.replace(row, "| `to_chars+memcpy` | 22.5, 0.0167 |", 1)
        self.write(stale)
        status, out, _ = run("--check", self.doc)
        self.assertEqual(status, 1)
        self.assertIn("-| `to_chars+memcpy` | 22.5, 0.0167 |", out)
        self.assertIn(f"+{row}", out)
        self.assertEqual(read(self.doc), stale)  # --check writes nothing
        self.assertEqual(run(self.doc)[0], 0)
        self.assertEqual(read(self.doc), original)

    def test_the_text_around_the_blocks_is_kept(self):
        text = read(self.doc).replace("## What the fit shows", "## What the fit shows, in other words")
        self.write(text.replace("<!-- end cheapest -->", "a line of its own\n<!-- end cheapest -->"))
        self.assertEqual(run(self.doc)[0], 0)
        self.assertEqual(read(self.doc), text)

    def test_pages_it_cannot_fill(self):
        text = read(self.doc)
        # the page's text, the words of the refusal
        cases = [
            (text.replace("<!-- results: sweep-results.json -->", ""), "names no results file"),
            (text.replace("sweep-results.json -->", "missing.json -->"), "missing.json"),
            (text.replace("<!-- figures run -->", "<!-- figures walk -->").replace("<!-- end run -->",
                                                                                   "<!-- end walk -->"),
             "no such block: walk"),
            ("<!-- results: sweep-results.json -->\nno blocks\n", "no marked block"),
        ]
        for page, words in cases:
            with self.subTest(words):
                self.write(page)
                status, _, err = run(self.doc)
                self.assertEqual(status, 2)
                self.assertIn(words, err)
                self.assertEqual(read(self.doc), page)


if __name__ == "__main__":
    unittest.main()
