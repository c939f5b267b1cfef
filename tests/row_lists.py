"""Checks each program's row list (<program>/rows.def) against the tool's table of rows
(tools/strbench/rows.json): the same rows in the same order, each with the same feature, behind the
#ifdef that its feature names, and no label wider than the program's label column. Prints one line per
difference, naming the row and the file to edit; exit status 1 if there is any."""
import argparse
import json
import os
import re
import sys

import program_rows

ROW = re.compile(r'\s*STRBENCH_ROW\(\s*(\w+)\s*,\s*"((?:[^"\\]|\\.)*)"\s*,\s*(\w+)\s*\)\s*$')
IFDEF = re.compile(r"\s*#\s*ifdef\s+(\w+)\s*$")
ENDIF = re.compile(r"\s*#\s*endif\b")
DIRECTIVE = re.compile(r"\s*#")


def guard_of(feature):
    """The macro a row of this feature is built behind, or None for a row every build has."""
    if feature == "none":
        return None
    if feature == "cstring":
        return "STRBENCH_CSTRING"
    return "STRBENCH_HAVE_" + feature.upper()


def json_feature(row):
    """A row of rows.json as the row lists name its feature."""
    if row.get("cstring"):
        return "cstring"
    return row.get("needs", "none")


def read_rows_def(text, path):
    """The rows of a row list as (feature, label, line number), and the problems found reading it."""
    rows, problems, guards = [], [], []
    for number, line in enumerate(text.splitlines(), 1):
        where = f"{path}:{number}"
        if line.strip().startswith("//") or not line.strip():
            continue
        if m := IFDEF.match(line):
            guards.append(m.group(1))
        elif ENDIF.match(line):
            if not guards:
                problems.append(f"{where}: #endif without its #ifdef")
            else:
                guards.pop()
        elif DIRECTIVE.match(line):
            problems.append(f"{where}: only #ifdef and #endif are read here, not `{line.strip()}`")
        elif m := ROW.match(line):
            feature, label, _ = m.groups()
            rows.append((feature, label, number))
            expected = guard_of(feature)
            found = guards[-1] if guards else None
            if len(guards) > 1:
                problems.append(f"{where}: `{label}` is behind nested #ifdefs {', '.join(guards)}; use one")
            elif found != expected:
                behind = f"behind #ifdef {found}" if found else "outside any #ifdef"
                wanted = f"#ifdef {expected}" if expected else "no #ifdef"
                problems.append(f"{where}: `{label}` has feature {feature} but stands {behind}; "
                                f"its feature wants {wanted}")
        else:
            problems.append(f"{where}: not a row: `{line.strip()}` (a row is "
                            f'STRBENCH_ROW(feature, "label", function))')
    if guards:
        problems.append(f"{path}: #ifdef {guards[-1]} has no #endif")
    return rows, problems


def check(root):
    """Every difference between the row lists under root and its tools/strbench/rows.json."""
    with open(os.path.join(root, program_rows.ROWS_JSON), encoding="utf-8") as f:
        table = json.load(f)["programs"]
    problems = []
    for program in sorted(os.listdir(root)):
        path = os.path.join(root, program, "rows.def")
        if not os.path.isfile(path):
            continue
        shown = f"{program}/rows.def"
        with open(path, encoding="utf-8") as f:
            rows, read_problems = read_rows_def(f.read(), shown)
        problems += read_problems
        entry = table.get(program)
        if entry is None:
            problems.append(f"{shown} lists {program}'s rows, but {program_rows.ROWS_JSON} has no program "
                            f"{program}: add it under \"programs\"")
            continue
        listed = [row["label"] for row in entry["rows"]]
        problems += program_rows.row_differences(
            program, [label for _, label, _ in rows], listed,
            f"add it to {program_rows.ROWS_JSON} at that place, or take it out of {shown}",
            f"add it to {shown} at that place, or take it out of {program_rows.ROWS_JSON}")
        features = {row["label"]: json_feature(row) for row in entry["rows"]}
        width = entry["label_width"]
        for feature, label, number in rows:
            if label in features and features[label] != feature:
                problems.append(f"{shown}:{number}: `{label}` has feature {feature}, {program_rows.ROWS_JSON} "
                                f"gives it {features[label]}: make them the same")
            if len(label) > width:
                problems.append(f"{shown}:{number}: `{label}` is {len(label)} characters, wider than "
                                f"{program}'s label column of {width}")
    return problems


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                        help="the source tree (default: the one this file is in)")
    args = parser.parse_args(argv)
    problems = check(args.root)
    for line in problems:
        print(line)
    if not problems:
        print(f"the row lists agree with {program_rows.ROWS_JSON}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
