"""The rows each program can print, from rows.json beside this module, for the checks made before
anything is built or run. The same table tells the tests what each configuration prints. A program
missing from it is not checked until its first report is parsed."""
import json
import os

PATH = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "rows.json")


def table():
    """rows.json as it is: {"programs": {program: {"label_width", "input_sets", "rows"}}, "configurations":
    {configuration: [features]}}."""
    with open(PATH, encoding="utf-8") as f:
        return json.load(f)


# Every row of every program: a configuration prints those its options and its toolchain give it.
KNOWN_ROWS = {program: tuple(row["label"] for row in entry["rows"]) for program, entry in table()["programs"].items()}
