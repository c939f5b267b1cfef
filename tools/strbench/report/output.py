"""The outputs of one analysis: the text of a format (formats.py), the chart files and the HTML page.
An Output builds the document and the chart's SVG at most once, whichever outputs need them."""
from __future__ import annotations

import functools

from strbench import check_output, log
from strbench.errors import ChartError, UsageError
from strbench.report import chart, document, formats, html, plot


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

    def text(self, form):
        """The text of the format named form."""
        return formats.FORMATS[form].text(self)

    def write_chart(self, path):
        """The chart at path and the sweep charts beside it; ChartError where it cannot be written."""
        chart.write(self.analysis, path, self.chart_metrics)

    def write_page(self, path):
        """The HTML page at path; OSError where it cannot be written."""
        html.write(path, html.text(self))


def check_page(path):
    """Refuses a page name that cannot be written, before the report or a long run."""
    check_output(path, html.SUFFIXES, "the page is written as .html", UsageError, "--html ")
