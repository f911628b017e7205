#!/usr/bin/env python3
"""The layer check (scripts/check-layers) and the build's include roots refuse an include that runs up.

    check_layers_test.py [--compiler CXX --includes DIR:DIR:...]

With a compiler and the include directories of velto_quit, it also compiles an include of a library that
velto_quit uses and one of a library above it, as the build would.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import unittest

REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CHECK = os.path.join(REPOSITORY, "scripts", "check-layers")
BUILD = {}

TABLE = """\
library low                         holds src/low
library side                        holds src/side
library mid  uses low               holds src/mid
library top  uses mid               holds src/top
library top                         holds src/low/window
program tool uses top               holds src/tool
"""


def run_check(root):
    done = subprocess.run([sys.executable, CHECK, "--root", root], capture_output=True, text=True, timeout=60)
    return done.returncode, done.stderr


def make_tree(root, files, table=TABLE):
    os.makedirs(os.path.join(root, "cmake"))
    with open(os.path.join(root, "cmake", "layers.txt"), "w", encoding="utf-8") as out:
        out.write(table)
    for path, text in files.items():
        os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(root, path), "w", encoding="utf-8") as out:
            out.write(text)


# Every tree holds one header per library; each case adds one file.
BASE = {"src/low/low.h": "#pragma once\n", "src/side/side.h": "#pragma once\n", "src/mid/mid.h": "#pragma once\n",
        "src/top/top.h": "#pragma once\n", "src/low/window.h": "#pragma once\n"}


class TheCheck(unittest.TestCase):
    def test_the_repository_keeps_its_layers(self):
        code, errors = run_check(REPOSITORY)
        self.assertEqual(code, 0, errors)

    def test_includes_against_the_table(self):
        # (what, file, its text, the problem named or None)
        cases = [
            ("down", "src/mid/a.cpp", '#include "src/low/low.h"\n', None),
            ("down through a library used", "src/top/a.cpp", '#include "src/low/low.h"\n', None),
            ("its own", "src/low/a.cpp", '#include "src/low/low.h"\n', None),
            ("a program down", "src/tool/main.cpp", '#include "src/top/top.h"\n', None),
            ("a generated header", "src/low/a.cpp", '#include "velto_build_info.h"\n', None),
            ("a test above everything", "src/low/tests/a_test.cpp", '#include "src/top/top.h"\n', None),
            ("up", "src/low/a.cpp", '\n#include "src/mid/mid.h"\n',
             "src/low/a.cpp:2: includes src/mid/mid.h of mid, which low may not use (it uses nothing)"),
            ("across", "src/mid/a.h", '#include "src/side/side.h"\n',
             "src/mid/a.h:1: includes src/side/side.h of side, which mid may not use (it uses low)"),
            ("up to a file that a higher library holds in a lower folder", "src/low/a.cpp",
             '#include "src/low/window.h"\n', "includes src/low/window.h of top, which low may not use"),
            ("a file of the higher library down to its folder", "src/low/window.cpp", '#include "src/low/low.h"\n',
             None),
            ("a file that no entry holds", "src/stray/a.cpp", "", "src/stray/a.cpp: no entry of"),
        ]
        for what, path, text, problem in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as root:
                make_tree(root, {**BASE, path: text})
                code, errors = run_check(root)
                if problem is None:
                    self.assertEqual(code, 0, errors)
                else:
                    self.assertEqual(code, 1, errors)
                    self.assertIn(problem, errors)

    def test_a_table_that_uses_what_is_not_below(self):
        cases = [
            ("a library declared later", "library a uses b holds src/a\nlibrary b holds src/b\n",
             "a uses b, which is not a library above it"),
            ("itself", "library a uses a holds src/a\n", "a uses a, which is not a library above it"),
            ("a program", "program p holds src/p\nlibrary a uses p holds src/a\n", "a uses the program p"),
            ("a line without a kind", "a uses b\n", "a line starts with 'library NAME'"),
        ]
        for what, table, problem in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as root:
                make_tree(root, {}, table)
                code, errors = run_check(root)
                self.assertEqual(code, 1, errors)
                self.assertIn(problem, errors)


class TheBuild(unittest.TestCase):
    def setUp(self):
        if not BUILD:
            self.skipTest("needs --compiler and --includes from the build")

    def compile(self, include):
        with tempfile.TemporaryDirectory() as folder:
            source = os.path.join(folder, "probe.cpp")
            with open(source, "w", encoding="utf-8") as out:
                out.write(f'#include "{include}"\n')
            flags = ["-I" + path for path in BUILD["includes"].split(":") if path]
            return subprocess.run([BUILD["compiler"], "-std=c++20", "-fsyntax-only", *flags, source],
                                  capture_output=True, text=True, timeout=300)

    def test_a_library_finds_the_headers_of_what_it_uses(self):
        done = self.compile("src/windows/windows.h")
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_a_library_does_not_find_the_headers_above_it(self):
        for header in ("src/commands/pty.h", "src/app/run.h", "src/sign_ins/sign_ins.h"):
            with self.subTest(header):
                done = self.compile(header)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(f"{header}: No such file or directory", done.stderr)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--compiler")
    parser.add_argument("--includes")
    args, rest = parser.parse_known_args()
    if args.compiler and args.includes:
        BUILD.update(compiler=args.compiler, includes=args.includes)
    unittest.main(argv=[sys.argv[0], *rest])
