"""The outputs of one analysis: the text of a format (formats.py), the chart files and the HTML page.
An Output builds the document and the chart's SVG at most once, whichever outputs need them."""
from __future__ import annotations

import codecs
import functools

from strbench import check_output, log
from strbench.errors import ChartError, UsageError
from strbench.report import chart, chart_sweep, document, formats, html, plot


class Output:
    def __init__(self, analysis, values=False, chart_metrics=chart.DEFAULT):
        self.analysis = analysis
        self.values = values  # --values: a row per repetition, where the format takes it
        self.chart_metrics = tuple(chart_metrics)

    @functools.cached_property
    def document(self):
        return document.build(self.analysis)

    @functools.cached_property
    def chart_svg(self):
        """The chart for the HTML page, or None (said why) where it cannot be drawn."""
        if not plot.available():
            log(plot.install_hint() + "; the page has no chart")
            return None
        try:
            return chart.svg_text(self.analysis, self.chart_metrics)
        except ChartError as e:
            log(f"{e}; the page has no chart")
            return None

    @functools.cached_property
    def sweep_svgs(self):
        """[(program, SVG text)] of the swept programs' charts for the page; none (said why) where they
        cannot be drawn."""
        if not self.analysis.sweeps or not plot.available():
            return []
        try:
            return chart_sweep.svg_texts(self.analysis.sweeps)
        except ChartError as e:
            log(f"{e}; the page has no sweep chart")
            return []

    def text(self, form):
        """The text of the format named form."""
        return formats.FORMATS[form].text(self)

    def write_chart(self, path):
        """The chart at path and the sweep charts beside it; ChartError where it cannot be written."""
        chart.write(self.analysis, path, self.chart_metrics)

    def write_page(self, path):
        """The HTML page at path; OSError where it cannot be written."""
        html.write(path, html.text(self))


def _escaped(error):
    """The characters an encoding lacks as \\uXXXX (a pair of them beyond the BMP), which JSON reads
    back and a reader recognises in the other formats."""
    units = error.object[error.start:error.end].encode("utf-16-be")
    return "".join(f"\\u{int.from_bytes(units[i:i + 2], 'big'):04x}" for i in range(0, len(units), 2)), error.end


codecs.register_error("strbench-escape", _escaped)


def for_stream(text, form, encoding):
    """The text as a stream of that encoding can carry it, and whether characters had to be escaped:
    the page's as HTML character references, the other formats' as \\uXXXX. encoding None (a stream
    of text, not of bytes) carries any."""
    if not encoding or codecs.lookup(encoding).name == "utf-8":
        return text, False
    if form == "html":  # the page says it is UTF-8: only ASCII is that in every encoding
        encoding, handler = "ascii", "xmlcharrefreplace"
    else:
        handler = "strbench-escape"
    try:
        text.encode(encoding)
        return text, False
    except UnicodeEncodeError:
        return text.encode(encoding, handler).decode(encoding), True


def check_page(path):
    """Refuses a page name that cannot be written, before the report or a long run."""
    check_output(path, html.SUFFIXES, "the page is written as .html", UsageError, "--html ")
