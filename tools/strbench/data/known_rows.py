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

# The suite's rows of the try programs before the user's, each with the feature it needs (try/try.cpp,
# try/try_sweep.cpp).
TRY_SUITE_ROWS = {"try": (("sprintf", None), ("to_chars+memcpy", "to_chars"), ("fmt::format_to", "fmt"),
                          ("std::string static", None), ("CharAryStream static", None)),
                  "try_sweep": (("sprintf", None),)}


class Known:
    """The rows one configuration's program may print, in their order. exact: the configuration's
    record names its features (and the try programs' user rows are declared), so that it prints all
    of them; otherwise any of them, in that order."""

    def __init__(self, labels, exact):
        self.labels = tuple(labels)
        self.exact = exact

    def check(self, printed):
        """Why the printed labels are not the program's known rows, or None."""
        unknown = [label for label in printed if label not in self.labels]
        if unknown:
            return (f"the report prints {len(unknown)} row(s) that the program's known rows for this configuration "
                    "do not list: " + ", ".join(map(repr, unknown)))
        if self.exact and list(printed) != list(self.labels):
            missing = [label for label in self.labels if label not in printed]
            if missing:
                return "the report lacks the known row(s) " + ", ".join(map(repr, missing))
        positions = [self.labels.index(label) for label in printed]
        if positions != sorted(positions):
            return "the report prints the known rows out of their order"
        return None


def _allowed(needs, features):
    return needs is None or features is None or needs in features


def known(program, config, declared=None):
    """The Known rows of a program of a configuration (its record, strbench-config.json), or None where
    the table knows none; declared: the user's rows of a try program (try_check's), None when not read."""
    features = config.get("test4_features")
    features = None if features is None else set(features)
    if program in TRY_SUITE_ROWS:
        suite = [label for label, needs in TRY_SUITE_ROWS[program] if _allowed(needs, features)]
        if declared is None:
            return None
        return Known(suite + list(declared), features is not None)
    entry = table()["programs"].get(program)
    if entry is None:
        return None
    cstring = config.get("cstring")
    labels = [row["label"] for row in entry["rows"]
              if _allowed(row.get("needs"), features) and (cstring is not False or not row.get("cstring"))]
    has_cstring_rows = any(row.get("cstring") for row in entry["rows"])
    exact = features is not None and (cstring is not None or not has_cstring_rows)
    return Known(labels, exact)
