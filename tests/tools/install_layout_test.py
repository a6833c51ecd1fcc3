#!/usr/bin/env python3
"""Tests `cmake --install` of a build tree as a packager runs it: with a
prefix and DESTDIR, it installs exactly the expected files under
DESTDIR/PREFIX, the programs as built and the license texts as they are in
the source tree.

    install_layout_test.py --cmake PATH --build-dir DIR --work-dir DIR \\
        --expect PATH=FILE [--expect PATH=FILE ...]

Python standard library only.
"""

import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import unittest

PREFIX = "/opt/zefora"
RUN_SECONDS = 120
OPTIONS = None


class InstallLayoutTest(unittest.TestCase):
    def test_installs_the_programs_and_license_texts_under_destdir(self):
        work = pathlib.Path(OPTIONS.work_dir).resolve()
        shutil.rmtree(work, ignore_errors=True)
        destdir = work / "root"
        run = subprocess.run([OPTIONS.cmake, "--install", OPTIONS.build_dir, "--prefix", PREFIX],
                             env=dict(os.environ, DESTDIR=str(destdir)), stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                             timeout=RUN_SECONDS)
        self.assertEqual(run.returncode, 0, run.stdout)
        expected = dict(entry.split("=", 1) for entry in OPTIONS.expect)
        root = destdir / PREFIX.lstrip("/")
        installed = sorted(str(path.relative_to(root)) for path in root.rglob("*")
                           if not path.is_dir())
        self.assertEqual(installed, sorted(expected), run.stdout)
        for name, origin in expected.items():
            with self.subTest(name):
                self.assertEqual((root / name).read_bytes(), pathlib.Path(origin).read_bytes())


def main():
    global OPTIONS
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cmake", required=True, help="the cmake that installs")
    parser.add_argument("--build-dir", required=True, help="the build tree to install")
    parser.add_argument("--work-dir", required=True, help="a folder this test may empty")
    parser.add_argument("--expect", action="append", required=True,
                        help="PATH=FILE: PATH under the prefix, with FILE's bytes")
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
