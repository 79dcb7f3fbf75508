#!/usr/bin/env python3
"""Writes lower()'s table of lowercase mappings from the Unicode Character Database.

    python3 tools/lowercase_table.py /usr/share/unicode/UnicodeData.txt

(Debian's unicode-data package installs that file.) It writes two checked-in files:
common/lowercase_table.inc, the simple lowercase mappings (UnicodeData.txt's field 13)
folded into runs that common/text.cc searches, and common/lowercase_expected.inc, the
same mappings as plain (upper, lower) pairs, which the text test checks lower() against
so that a fault in the folding or in the search shows. The Unicode version is read from
the ReadMe.txt beside UnicodeData.txt unless --unicode-version names it.
"""

import argparse
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
TABLE = ROOT / "common" / "lowercase_table.inc"
EXPECTED = ROOT / "common" / "lowercase_expected.inc"
HOW_TO_RUN = "python3 tools/lowercase_table.py /usr/share/unicode/UnicodeData.txt"
PAIRS_PER_LINE = 6


def read_mappings(path):
    """(code point, its simple lowercase mapping) for every code point that has one, in order."""
    pairs = []
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        fields = line.split(";")
        if len(fields) != 15:
            raise SystemExit(f"{path}:{number}: expected 15 fields, found {len(fields)}")
        if fields[13]:
            pairs.append((int(fields[0], 16), int(fields[13], 16)))
    if not pairs:
        raise SystemExit(f"{path}: no lowercase mappings found; is this UnicodeData.txt?")
    return sorted(pairs)


def read_version(data_path):
    readme = data_path.with_name("ReadMe.txt")
    if readme.exists():
        found = re.search(r"Version (\d+\.\d+\.\d+) of the Unicode Standard", readme.read_text(encoding="utf-8"))
        if found:
            return found.group(1)
    raise SystemExit(f"no Unicode version in {readme}; name it with --unicode-version")


def fold_into_runs(pairs):
    """Runs [first, last, delta, stride]: every stride-th code point from first to last maps to cp + delta.

    Greedy from the lowest code point: a run takes the next mapping while it has the same delta and
    keeps the run's stride (a run of one takes whichever stride, 1 or 2, its second mapping gives).
    """
    runs = []
    for cp, lc in pairs:
        delta = lc - cp
        if runs:
            run = runs[-1]
            step = cp - run[1]
            if run[2] == delta and (step == run[3] or (run[0] == run[1] and step in (1, 2))):
                run[1], run[3] = cp, step
                continue
        runs.append([cp, cp, delta, 1])
    return runs


def check_runs(runs, pairs):
    """The runs must give back exactly the pairs: nothing lost, nothing invented in a stride's gaps."""
    given = {}
    for first, last, delta, stride in runs:
        for cp in range(first, last + 1, stride):
            given[cp] = cp + delta
    if given != dict(pairs):
        raise SystemExit("internal error: the runs do not reproduce the mappings")


def header(what, version):
    return (f"// Generated from UnicodeData.txt (Unicode {version}) by `{HOW_TO_RUN}`; do not edit.\n"
            f"// {what}.\n")


def write_table(runs, version):
    lines = [header("The simple lowercase mappings as runs {first, last, delta, stride}, sorted by first", version)]
    for first, last, delta, stride in runs:
        lines.append(f"{{0x{first:04X}, 0x{last:04X}, {delta}, {stride}}},\n")
    TABLE.write_text("".join(lines), encoding="utf-8", newline="\n")


def write_expected(pairs, version):
    lines = [header("Every simple lowercase mapping as {upper, lower}, for the test", version)]
    for start in range(0, len(pairs), PAIRS_PER_LINE):
        row = pairs[start:start + PAIRS_PER_LINE]
        lines.append(" ".join(f"{{0x{cp:04X}, 0x{lc:04X}}}," for cp, lc in row) + "\n")
    EXPECTED.write_text("".join(lines), encoding="utf-8", newline="\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("unicode_data", type=pathlib.Path, help="the path of UnicodeData.txt")
    parser.add_argument("--unicode-version", help="the Unicode version of that file (else read from ReadMe.txt)")
    args = parser.parse_args()
    if not args.unicode_data.is_file():
        raise SystemExit(f"{args.unicode_data}: no such file (Debian: apt-get install unicode-data)")
    version = args.unicode_version or read_version(args.unicode_data)
    pairs = read_mappings(args.unicode_data)
    runs = fold_into_runs(pairs)
    check_runs(runs, pairs)
    write_table(runs, version)
    write_expected(pairs, version)
    print(f"{len(pairs)} mappings in {len(runs)} runs (Unicode {version})", file=sys.stderr)


if __name__ == "__main__":
    main()
