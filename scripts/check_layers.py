#!/usr/bin/env python3
"""Fails when the code breaks the layering of its folders.

The code folders form layers; each may use only the folders listed for it
(the README's Architecture section shows the same order). Tests of a folder
follow its rule too; tests/, bench/ and tools/ may use everything.

Differences between operating systems live in platform/ (and in the GUI
toolkit's gui/ and the application's own launcher/): anywhere else, a preprocessor test of the
system (#if defined(_WIN32), #ifdef __APPLE__, ...) is a finding too. Build
folders (those holding a CMakeCache.txt) and node_modules are not code.

    python3 scripts/check_layers.py [SOURCE_ROOT]
"""
import os
import re
import sys

ALLOWED = {
    "common": set(),
    "platform": {"common"},
    "imaging": {"common"},
    "recipe": {"common"},
    "gui": {"common", "platform"},
    "engines": {"common", "platform", "imaging"},
    "http": {"common", "platform"},
    "results": {"common", "platform", "imaging", "recipe"},
    "service": {"common", "platform", "imaging", "recipe", "engines", "http", "results"},
    "selftest": {"common", "platform", "imaging", "recipe", "engines", "http", "results", "service", "gui"},
    "launcher": {"common", "platform", "imaging", "recipe", "engines", "http", "results", "service", "selftest", "gui"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/[^"]+"', re.MULTILINE)

SYSTEM_FOLDERS = {"platform", "gui", "launcher"}
SYSTEM_MACRO = re.compile(r"\b(_WIN32|_WIN64|__APPLE__|__linux__|__GLIBC__|__MINGW32__)\b")
CONDITIONAL = re.compile(r"^\s*#\s*(if|ifdef|ifndef|elif|elifdef|elifndef)\b(.*)$")
COMMENT = re.compile(r"//.*|/\*.*?\*/")


def read(path):
    with open(path, encoding="utf-8") as source:
        return source.read()


def back_edges(root):
    for folder, allowed in sorted(ALLOWED.items()):
        path = os.path.join(root, folder)
        for name in sorted(os.listdir(path)):
            if not name.endswith((".cc", ".h")):
                continue
            for used in INCLUDE.findall(read(os.path.join(path, name))):
                if used != folder and used in ALLOWED and used not in allowed:
                    yield f"{folder}/{name} includes {used}/: {folder} may use only {sorted(allowed) or 'nothing'}"


def code_files(root):
    """Every .cc and .h below the top folders that hold code, as paths relative to root."""
    for top in sorted(os.listdir(root)):
        top_path = os.path.join(root, top)
        if top.startswith(".") or top in SYSTEM_FOLDERS or not os.path.isdir(top_path):
            continue
        for folder, subfolders, names in os.walk(top_path):
            if os.path.exists(os.path.join(folder, "CMakeCache.txt")):
                subfolders[:] = []
                continue
            subfolders[:] = sorted(d for d in subfolders if d != "node_modules" and not d.startswith("."))
            for name in sorted(names):
                if name.endswith((".cc", ".h")):
                    yield os.path.relpath(os.path.join(folder, name), root)


def logical_lines(text):
    """(line number, line) with backslash continuations joined, numbered by their first line."""
    number, pending = 0, None
    for index, line in enumerate(text.splitlines(), 1):
        if pending is None:
            number, pending = index, line
        else:
            pending = pending[:-1] + line
        if not pending.endswith("\\"):
            yield number, pending
            pending = None
    if pending is not None:
        yield number, pending


def system_conditionals(root):
    for relative in code_files(root):
        for number, line in logical_lines(read(os.path.join(root, relative))):
            conditional = CONDITIONAL.match(line)
            if conditional and SYSTEM_MACRO.search(COMMENT.sub("", conditional.group(2))):
                shown = relative.replace(os.sep, "/")
                yield (f"{shown}:{number}: {line.strip()}: a test of the operating system outside platform/; "
                       "put the difference behind a platform/ interface")


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    edges = list(back_edges(root))
    conditionals = list(system_conditionals(root))
    for line in edges + conditionals:
        print(line)
    if edges:
        print(f"{len(edges)} include(s) against the layer order")
    if conditionals:
        print(f"{len(conditionals)} test(s) of the operating system outside platform/")
    if edges or conditionals:
        return 1
    print("layer order kept")
    return 0


if __name__ == "__main__":
    sys.exit(main())
