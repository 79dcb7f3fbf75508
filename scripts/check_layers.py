#!/usr/bin/env python3
"""Fails when a folder includes a header from a folder it must not depend on.

The code folders form layers; each may use only the folders listed for it
(the README's Architecture section shows the same order). Tests of a folder
follow its rule too; tests/, bench/ and tools/ may use everything.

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
    "service": {"common", "platform", "imaging", "recipe", "engines"},
    "selftest": {"common", "platform", "imaging", "recipe", "engines", "service", "gui"},
    "launcher": {"common", "platform", "imaging", "recipe", "engines", "service", "selftest", "gui"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/[^"]+"', re.MULTILINE)


def back_edges(root):
    for folder, allowed in sorted(ALLOWED.items()):
        path = os.path.join(root, folder)
        for name in sorted(os.listdir(path)):
            if not name.endswith((".cc", ".h")):
                continue
            with open(os.path.join(path, name), encoding="utf-8") as source:
                for used in INCLUDE.findall(source.read()):
                    if used != folder and used in ALLOWED and used not in allowed:
                        yield f"{folder}/{name} includes {used}/: {folder} may use only {sorted(allowed) or 'nothing'}"


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    found = list(back_edges(root))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) against the layer order")
        return 1
    print("layer order kept")
    return 0


if __name__ == "__main__":
    sys.exit(main())
