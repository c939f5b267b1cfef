"""The error rate of a whole table: Benjamini-Hochberg's false-discovery rate over all its verdicts.

A table holds hundreds of verdicts; at 5 % each, a dozen "faster" or "slower" would be false even on
two identical columns. Three methods were weighed:

- Holm's family-wise correction promises that no verdict of the table is false, at 95 %. With 254
  verdicts a cell needs p below about 0.0002: most real differences of a few per cent at 64 rounds
  would come out "same".
- Intervals widened to a table-wide 95 % give the same promise at the same cost, and change the
  interval printed beside every ratio.
- Benjamini-Hochberg promises that of the verdicts other than "same", at most 5 % are false, on
  average over runs. A table of real differences (clang against gcc) keeps its power; a table of none
  (the twin) is held as strictly as by Holm, since there any false verdict is all of them. It holds for
  p-values that are independent or positively dependent, which is how the cells of one run depend on
  each other: a slow stretch of the machine moves them the same way.

So the table's p-values are adjusted by Benjamini-Hochberg (the q-values below), and a verdict is
paired.judge of the cell's median with its q-value; the noise floor then only turns verdicts into
"same", which can only lower the share of false ones. Each cell's own p-value stays in the reports.
"""
from __future__ import annotations

from strbench.stats import paired

LEGEND = ("Verdicts: the sign test's p-values adjusted by Benjamini-Hochberg over the table's {verdicts} verdicts, "
          "so that on average at most {share:g} % of the verdicts other than same are false.")


TABLES_LEGEND = ("Verdicts: each table's sign-test p-values adjusted by Benjamini-Hochberg over the table's verdicts "
                 "({verdicts}), so that on average at most {share:g} % of a table's verdicts other than same are "
                 "false; each cell's own p-value is in the CSV and JSON.")


def legend(verdicts, alpha=paired.ALPHA):
    """The legend line that names the method, for a table of that many verdicts, or for several tables
    given as {what the table compares: its verdicts}."""
    if isinstance(verdicts, dict):
        counts = ", ".join(f"{n} {name}" for name, n in verdicts.items())
        return TABLES_LEGEND.format(verdicts=counts, share=100 * alpha)
    return LEGEND.format(verdicts=verdicts, share=100 * alpha)


def adjust(ps):
    """The Benjamini-Hochberg q-value of each p-value, in the same order; None stays None and does not
    count."""
    present = sorted((p, i) for i, p in enumerate(ps) if p is not None)
    m = len(present)
    qs = [None] * len(ps)
    running = 1.0
    for rank in range(m, 0, -1):  # from the largest p down: q = min over ranks >= this of p m / rank
        p, i = present[rank - 1]
        running = min(running, p * m / rank)
        qs[i] = running
    return qs


def cutoff(ps, alpha=paired.ALPHA):
    """The largest p-value that the procedure turns into a verdict in this table: alpha k / m for the
    largest k with the k-th smallest p-value at most that; alpha / m when there is no such k, the least
    a further difference would have to reach. None stays out of m."""
    present = sorted(p for p in ps if p is not None)
    m = len(present)
    if m == 0:
        return alpha
    k = max((rank for rank, p in enumerate(present, 1) if p <= alpha * rank / m), default=1)
    return alpha * k / m
