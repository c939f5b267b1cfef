"""The output formats, by the name --format takes. A format is a module of this folder with:

  text(output)  the text it prints, from an output.Output (the analysis, --values, the document and
                the chart, each built once)
  HELP          how --help names it
  VALUES        True if it takes --values (default False)
  TERMINAL      True if its text carries the runs' warnings and the regressions (default False: they go
                to standard error)

Adding a format: its module, and its line here."""
from strbench.report import bencher, csv, gbench, html, json, markdown

FORMATS = {
    "markdown": markdown,
    "csv": csv,
    "json": json,
    "html": html,
    "gbench": gbench,
    "bencher": bencher,
}


def takes_values(name):
    return getattr(FORMATS[name], "VALUES", False)


def terminal(name):
    return getattr(FORMATS[name], "TERMINAL", False)


def help_text():
    """"markdown (default), csv (...), ... or bencher (...)": the formats as --help names them."""
    names = [module.HELP for module in FORMATS.values()]
    return ", ".join(names[:-1]) + " or " + names[-1]


def with_values():
    """The formats that take --values."""
    return [name for name in FORMATS if takes_values(name)]
