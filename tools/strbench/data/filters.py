"""--programs and --techniques: which programs run and which rows are recorded and reported."""
from __future__ import annotations

import dataclasses
import re

from strbench.errors import FilterError


@dataclasses.dataclass(frozen=True)
class Filter:
    programs: tuple | None = None  # None: every program
    techniques: str | None = None  # a regular expression searched in the row label; None: every row

    @property
    def active(self):
        return self.programs is not None or self.techniques is not None

    def program(self, name):
        return self.programs is None or name in self.programs

    def technique(self, label):
        return self.techniques is None or re.search(self.techniques, label) is not None

    def keeps(self, program, technique):
        """Whether a row of the report stays."""
        return self.program(program) and self.technique(technique)

    def record(self):
        """What the results file keeps of the filter."""
        return {"programs": list(self.programs) if self.programs is not None else None,
                "techniques": self.techniques}


def make(programs_text, techniques, known_programs):
    """programs_text: "test1,test3" (or a list of such items) or None; techniques: a regular
    expression or None; known_programs: the names --programs may give."""
    programs = None
    if programs_text is not None:
        items = [programs_text] if isinstance(programs_text, str) else list(programs_text)
        names = [n.strip() for item in items for n in item.split(",") if n.strip()]
        if not names:
            raise FilterError("--programs: no program named")
        unknown = [n for n in names if n not in known_programs]
        if unknown:
            raise FilterError(f"--programs: unknown program(s) {', '.join(unknown)} "
                              f"(known: {', '.join(known_programs)})")
        programs = tuple(p for p in known_programs if p in names)
    if techniques is not None:
        try:
            re.compile(techniques)
        except re.error as e:
            raise FilterError(f"--techniques {techniques!r}: not a regular expression ({e})") from None
    return Filter(programs, techniques)


def check(chosen, rows):
    """rows: {program: row labels} of what the programs print (known or recorded). Returns the
    programs that have a row the filter keeps; FilterError when none has."""
    kept = [p for p, labels in rows.items() if chosen.program(p) and any(map(chosen.technique, labels))]
    if not kept:
        asked = f"--techniques {chosen.techniques!r}" if chosen.techniques is not None else "the filter"
        where = ", ".join(p for p in rows if chosen.program(p)) or "no program"
        raise FilterError(f"{asked} matches no row of {where}")
    return kept


def check_baseline(baseline, rows):
    """rows: {program: row labels}. FilterError when the baseline technique is a row of none of them."""
    if rows and not any(baseline in labels for labels in rows.values()):
        known = sorted({label for labels in rows.values() for label in labels})
        raise FilterError(f"baseline technique {baseline!r} is a row of none of {', '.join(rows)} "
                          f"(rows: {', '.join(known)})")


def recorded_rows(measurements):
    """{program: row labels} of measurements (results.Measurement) of results files."""
    rows = {}
    for m in measurements:
        labels = rows.setdefault(m.program, [])
        if m.technique not in labels:
            labels.append(m.technique)
    return rows


def keep_report(report, chosen, baseline):
    """The rows of a parsed program report that a filtered run records: those the filter keeps and
    the baseline, which the relative columns need."""
    if chosen.techniques is None:
        return report
    rows = [r for r in report.rows if r.label == baseline or chosen.technique(r.label)]
    return dataclasses.replace(report, rows=rows)
