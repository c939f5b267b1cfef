"""What the report compares and shows: the reference column of the configuration comparison
(--reference) and the kinds of figures it prints (--columns)."""
from __future__ import annotations

from strbench.data import metrics
from strbench.errors import UsageError

# The kinds of figures, in the order the report prints them: the time, the two kinds of ratios of
# the times, then one kind per count metric, under the metric's name.
KINDS = ("time", "relative", "ratio") + tuple(m.name for m in metrics.COUNTS)


def parse_kinds(text):
    """"time,ratio" (or a list of such items) as a tuple of kinds in KINDS order; UsageError for an
    unknown kind or none."""
    items = [text] if isinstance(text, str) else list(text)
    names = [n.strip() for item in items for n in item.split(",") if n.strip()]
    names = [metrics.SPELLINGS[n].name if n in metrics.SPELLINGS else n for n in names]
    if not names:
        raise UsageError(f"--columns: no kind named (kinds: {', '.join(KINDS)})")
    unknown = [n for n in names if n not in KINDS]
    if unknown:
        raise UsageError(f"--columns: unknown kind(s) {', '.join(unknown)} (kinds: {', '.join(KINDS)})")
    return tuple(k for k in KINDS if k in names)


def reference_index(reference, labels):
    """The position of the reference column among the column labels; the first without a reference.
    UsageError, listing the labels, when none is called so."""
    if reference is None:
        return 0
    if reference not in labels:
        raise UsageError(f"--reference {reference!r}: no such column (columns: {', '.join(labels)})")
    return labels.index(reference)


def run_labels(names, twin):
    """The column labels of one run's report: its configurations, then the twin's, if any."""
    return list(names) + ([twin] if twin else [])
