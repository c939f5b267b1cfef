"""The rows each program prints, by the features of a configuration: the table in rows.json, shared
by the program test and the comparison tool's tests."""
import json
import os

PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "rows.json")


def _table():
    with open(PATH, encoding="utf-8") as f:
        return json.load(f)


def expected_features(configuration):
    """The features the configuration must have, or None for a configuration the table does not name."""
    found = _table()["configurations"].get(configuration)
    return None if found is None else set(found)


def labels(program, features):
    """The program's row labels, in order, for a configuration with these features."""
    return [row["label"] for row in _table()["programs"][program] if row.get("needs") in (None, *features)]


def missing_rows(program, expected, found):
    """The labels that expected features print and found ones do not."""
    return [label for label in labels(program, expected) if label not in labels(program, found)]
