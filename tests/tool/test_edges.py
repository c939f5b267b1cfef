"""The edges of the fault table: results files mutated at every place, read by report without a
traceback."""
import copy
import json
import os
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
