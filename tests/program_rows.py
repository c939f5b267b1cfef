"""The rows each program prints, by the CString option and the features of a configuration: the one
table of rows (tools/strbench/rows.json, which the tool reads too), shared by the program test and the
comparison tool's tests."""
import difflib
import json
import os

PATH = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools", "strbench", "rows.json")


def _table():
    with open(PATH, encoding="utf-8") as f:
        return json.load(f)


def expected_features(configuration):
    """The features the configuration must have, or None for a configuration the table does not name."""
    found = _table()["configurations"].get(configuration)
    return None if found is None else set(found)


def labels(program, features=(), cstring=False):
    """The program's row labels, in order, for a configuration with these features and CString option."""
    return [row["label"] for row in _table()["programs"][program]["rows"]
            if row.get("needs") in (None, *features) and (cstring or not row.get("cstring"))]


def padded(program, features=(), cstring=False):
    """The labels as the program prints them, padded to its label width."""
    width = _table()["programs"][program]["label_width"]
    return [label.ljust(width) for label in labels(program, features, cstring)]


def input_sets(program):
    return _table()["programs"][program]["input_sets"]


def programs():
    return list(_table()["programs"])


def missing_rows(program, expected, found):
    """The labels that expected features print and found ones do not."""
    return [label for label in labels(program, expected) if label not in labels(program, found)]


ROWS_JSON = "tools/strbench/rows.json"


def _after(labels, i):
    return f"after `{labels[i - 1]}`" if i > 0 else "first"


def row_differences(program, printed, listed, fix_extra, fix_missing):
    """One line per row that differs between what a program prints (or its row list has) and what
    rows.json lists, each naming the row, where it goes and the file to edit: fix_extra for a row only
    printed, fix_missing for one only listed."""
    extra, missing = {}, {}
    matcher = difflib.SequenceMatcher(None, printed, listed, autojunk=False)
    for tag, i1, i2, j1, j2 in matcher.get_opcodes():
        if tag in ("delete", "replace"):
            extra.update((printed[i], i) for i in range(i1, i2))
        if tag in ("insert", "replace"):
            missing.update((listed[j], j) for j in range(j1, j2))
    lines = []
    for label, i in extra.items():
        if label in missing:
            lines.append(f"{program} prints `{label}` {_after(printed, i)}, but {ROWS_JSON} lists it "
                         f"{_after(listed, missing[label])}: put them in the same order")
        else:
            lines.append(f"{program} prints `{label}`, which {ROWS_JSON} does not list "
                         f"({_after(printed, i)}): {fix_extra}")
    for label, j in missing.items():
        if label not in extra:
            lines.append(f"{ROWS_JSON} lists `{label}` for {program} ({_after(listed, j)}), which {program} "
                         f"does not print: {fix_missing}")
    return lines
