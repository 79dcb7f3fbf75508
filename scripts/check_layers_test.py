#!/usr/bin/env python3
"""The layer check on small made-up trees: what it must find and what it must let pass."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402


class Tree:
    """A source root holding the layer folders (empty) and the given files."""

    def __init__(self, files):
        self._dir = tempfile.TemporaryDirectory()
        self.root = self._dir.name
        for folder in check_layers.ALLOWED:
            os.makedirs(os.path.join(self.root, folder))
        for relative, text in files.items():
            path = os.path.join(self.root, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as out:
                out.write(text)

    def findings(self):
        return list(check_layers.back_edges(self.root)) + list(check_layers.system_conditionals(self.root))

    def close(self):
        self._dir.cleanup()


class SystemConditionals(unittest.TestCase):
    def findings(self, files):
        tree = Tree(files)
        try:
            return tree.findings()
        finally:
            tree.close()

    def test_each_form_of_system_test_is_found_with_file_and_line(self):
        cases = {
            "#if defined(_WIN32)": "_WIN32",
            "#ifdef __APPLE__": "__APPLE__",
            "  #  ifndef __linux__": "__linux__",
            "#elif defined(__GLIBC__)": "__GLIBC__",
            "#if !defined(FOO) && \\\n    defined(__MINGW32__)": "__MINGW32__",
        }
        for line, macro in cases.items():
            with self.subTest(line=line):
                found = self.findings({"service/a.cc": "int x;\n" + line + "\n#endif\n"})
                self.assertEqual(len(found), 1)
                self.assertTrue(found[0].startswith("service/a.cc:2: "), found[0])
                self.assertIn(macro, found[0])

    def test_every_code_folder_is_scanned(self):
        for path in ("common/a.h", "tests/testing/a.cc", "bench/a.cc", "tools/x/a.cc"):
            with self.subTest(path=path):
                self.assertEqual(len(self.findings({path: "#ifdef _WIN32\n#endif\n"})), 1)

    def test_what_is_not_a_system_test_passes(self):
        passing = {
            "platform/a_posix.cc": "#if defined(__linux__)\n#endif\n",
            "launcher/a.cc": "#if !defined(_WIN32)\n#endif\n",
            "tests/page/node_modules/x/a.h": "#ifdef _WIN32\n#endif\n",
            "build/CMakeCache.txt": "",
            "build/gen/a.cc": "#ifdef _WIN32\n#endif\n",
            "service/b.cc": "#ifndef _WIN32_WINNT\n#endif\n#ifdef MIRUNE_FROZEN_BUILD\n#endif\n"
                            "// #if defined(_WIN32) in a comment\nconst bool win = IS_WIN;  // not _WIN32\n",
            "service/c.cc": "#if HAVE_X  // unlike _WIN32\n#endif\n",
            "service/notes.txt": "#ifdef _WIN32\n",
        }
        self.assertEqual(self.findings(passing), [])

    def test_includes_against_the_layer_order_are_still_found(self):
        found = self.findings({"engines/a.cc": '#include "service/x.h"\n#include "platform/y.h"\n'})
        self.assertEqual(len(found), 1)
        self.assertIn("engines/a.cc includes service/", found[0])


if __name__ == "__main__":
    unittest.main()
