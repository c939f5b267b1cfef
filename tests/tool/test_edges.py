"""The edges of the fault table: results files mutated at every place, read by report without a
traceback."""
import copy
import json
import os
import re
import tempfile
import unittest

import support
from fakes import main

TWIN = support.path("results-twin.json")

# What a hostile or damaged file holds where a number, a name or a list belongs.
HOSTILE = (10**400, -10**400, -1, 0, 1e12 + 1, 7, 1.5, True, None, "", "x", "<script>", [], {}, [[]], [{}],
           ["gcc", ["clang"]], [["gcc", ["clang"]]], [[{"gcc": 1}]], {"gcc": 1})


def places(value, at=()):
    """The path of every value inside value (lists: their first three items)."""
    if at:
        yield at
    if isinstance(value, dict):
        for key, item in value.items():
            yield from places(item, at + (key,))
    elif isinstance(value, list):
        for i, item in enumerate(value[:3]):
            yield from places(item, at + (i,))


def mutations(data):
    """(what, data) of files that differ from data at one place: each place given three of the hostile
    values in turn, each place removed, and the keys a run may add given the hostile values."""
    found = []
    for i, at in enumerate(places(data)):
        for k in range(3):
            value = HOSTILE[(i + k) % len(HOSTILE)]
            found.append((f"{at} = {value!r:.20}", _set(data, at, value)))
        found.append((f"{at} removed", _set(data, at, None, remove=True)))
    for key in ("orders", "rounds_done", "partial", "samples", "passes", "filter", "not_measured", "against"):
        for value in HOSTILE:
            found.append((f"{key} = {value!r:.20}", _set(data, (key,), value)))
    return found


def _set(data, at, value, remove=False):
    data = copy.deepcopy(data)
    place = data
    for key in at[:-1]:
        place = place[key]
    if remove:
        del place[at[-1]]
    else:
        place[at[-1]] = value
    return data


SCRIPT, IMAGE = "<script>alert(1)</script>", "<img src=x onerror=alert(1)>"


def hostile_fields(data):
    """The twin file with markup in every kind of field the report shows: a row, a heading, a note, the
    flags, the compiler, the host, the label, a warning."""
    for c in data["configurations"]:
        entry = c["programs"]["test2"]
        entry["techniques"] = [SCRIPT if t == "CharAryStream" else t for t in entry["techniques"]]
        entry["heading"], entry["note"] = IMAGE, "<!-- x -->"
        c["config"].update(cxx_flags=f"-O2 {IMAGE}", compiler=f"</td>{SCRIPT}")
    for m in data["measurements"]:
        if m["program"] == "test2" and m["technique"] == "CharAryStream":
            m["technique"] = SCRIPT
    data["context"].update(host=SCRIPT, warnings=[IMAGE + " <https://example.invalid>"])
    data["label"] = IMAGE
    return data


class Markup(unittest.TestCase):
    def test_no_field_reaches_a_markdown_viewer_as_html(self):
        with open(TWIN, encoding="utf-8") as f:
            data = hostile_fields(json.load(f))
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "markup.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(data, f)
            for extra in ((), ("--baseline", "sprintf")):
                with self.subTest(extra):
                    status, out, err = main("report", path, *extra)
                    self.assertEqual(status, 0, err)
                    self.assertEqual(re.findall(r"<[A-Za-z/!?][^\n]{0,20}", out), [])
                    self.assertIn("&lt;script>alert(1)&lt;/script>", out)
                    self.assertIn("&lt;img src=x onerror=alert(1)>", out)
                    self.assertRegex(out, r"p <\s")  # a comparison is no tag


class MutatedResults(unittest.TestCase):
    def test_no_file_ends_in_a_fault(self):
        with open(TWIN, encoding="utf-8") as f:
            files = mutations(json.load(f))
        self.assertGreaterEqual(len(files), 500)
        outcomes = {}
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "mutated.json")
            for what, data in files:
                with open(path, "w", encoding="utf-8") as f:
                    json.dump(data, f)
                status, out, err = main("report", path)
                outcomes[status] = outcomes.get(status, 0) + 1
                with self.subTest(what):
                    self.assertIn(status, (0, 2), err[-2000:])
                    self.assertNotIn("Traceback", err)
                    if status == 2:
                        self.assertEqual(len(err.splitlines()), 1, err)
        # Both kinds are among them: the sweep reaches the checks and the report behind them.
        self.assertGreater(outcomes.get(0, 0), 50, outcomes)
        self.assertGreater(outcomes.get(2, 0), 300, outcomes)


if __name__ == "__main__":
    unittest.main()
