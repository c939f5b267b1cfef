"""What the charts share: matplotlib, loaded only when a chart is drawn (Debian: python3-matplotlib, for
/usr/bin/python3), and the names a chart file may have."""
from __future__ import annotations

import importlib.util
import os
import sys

from strbench import check_output
from strbench.errors import ChartError

INSTALL_HINT = ("--chart needs matplotlib, which {python} cannot import: apt-get install python3-matplotlib, "
                "and run strbench with /usr/bin/python3 (the strbench launcher prefers it)")
SUFFIXES = (".png", ".svg")


def check_path(path):
    """Refuses a chart name that cannot be written, before the report or a long run."""
    check_output(path, SUFFIXES, "the chart is written as .png or .svg", ChartError)


def available():
    return importlib.util.find_spec("matplotlib") is not None


def install_hint():
    return INSTALL_HINT.format(python=sys.executable)


def pyplot():
    """matplotlib's pyplot on the Agg backend; ChartError where matplotlib is missing."""
    try:
        import matplotlib
    except ImportError:
        raise ChartError(install_hint()) from None
    matplotlib.use("Agg")
    from matplotlib import pyplot as found
    return found


def save(figure, path, dpi):
    """Writes a figure at path, its directories made; ChartError where it cannot be written."""
    try:
        directory = os.path.dirname(path)
        if directory:
            os.makedirs(directory, exist_ok=True)
        figure.savefig(path, dpi=dpi)
    except OSError as e:
        raise ChartError(f"{path}: cannot write the chart: {e.strerror or e}") from None
