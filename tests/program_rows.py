"""The rows each program prints, by the CString option and the features of a configuration: the one
table of rows (tools/strbench/rows.json, which the tool reads too), shared by the program test and the
comparison tool's tests."""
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
