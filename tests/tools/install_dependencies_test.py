#!/usr/bin/env python3
"""Tests tools/install-dependencies.sh on this machine, where it has run
before: run again, it must make no network call, that is call apt-get not at
all. apt-get is the one stand-in, since the real one would fetch package
lists and install; dpkg-query, apt-cache and the source package fetch are
the real ones. Rows with a package that a stand-in dpkg-query reports as
missing show that the stand-in sees the script's calls, and which packages
each mode installs.

    install_dependencies_test.py --source-dir DIR --work-dir DIR

Needs root, as the script does. Python standard library only.
"""

import argparse
import dataclasses
import os
import pathlib
import shutil
import subprocess
import sys
import unittest

RUN_SECONDS = 120
OPTIONS = None

# Records each call's arguments, one line per call, and does nothing else.
STAND_IN_APT_GET = """#!/bin/sh
printf '%s\\n' "$*" >>"$ZEFORA_APT_GET_CALLS"
"""
# The real dpkg-query, but for one package that it reports as never heard of.
STAND_IN_DPKG_QUERY = """#!/bin/sh
for argument in "$@"; do
  if [ "$argument" = "$ZEFORA_MISSING_PACKAGE" ]; then
    echo "dpkg-query: no packages found matching $argument" >&2
    exit 1
  fi
done
exec {real} "$@"
"""


@dataclasses.dataclass
class Case:
    name: str
    arguments: list
    missing: str  # the package the stand-in dpkg-query hides, or ""
    apt_get_calls: list


CASES = [
    Case("everything there: no call", [], "", []),
    Case("everything the release needs there: no call", ["--release"], "", []),
    Case("a release package missing: one update, then its install", ["--release"], "osslsigncode",
         ["update -qq", "install -y -qq --no-install-recommends osslsigncode"]),
    Case("a test package missing: one update, then its install", [], "xvfb",
         ["update -qq", "install -y -qq --no-install-recommends xvfb"]),
    Case("a test package missing is not the release machine's business", ["--release"], "xvfb",
         []),
]


class InstallDependenciesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise RuntimeError("install-dependencies runs as root; so must its test")
        cls.work = pathlib.Path(OPTIONS.work_dir).resolve()
        shutil.rmtree(cls.work, ignore_errors=True)
        cls.work.mkdir(parents=True)
        cls.script = pathlib.Path(OPTIONS.source_dir) / "tools" / "install-dependencies.sh"
        if not cls.script.is_file():
            raise RuntimeError("no %s" % cls.script)
        real = shutil.which("dpkg-query")
        if real is None:
            raise RuntimeError("no dpkg-query")
        cls.stand_ins = cls.work / "bin"
        cls.stand_ins.mkdir()
        for name, text in (("apt-get", STAND_IN_APT_GET),
                           ("dpkg-query", STAND_IN_DPKG_QUERY.format(real=real))):
            (cls.stand_ins / name).write_text(text)
            (cls.stand_ins / name).chmod(0o755)

    def run_script(self, name, arguments, missing):
        """Runs the script with the stand-ins; gives the run and apt-get's calls."""
        calls = self.work / ("apt-get-calls-" + name)
        calls.write_text("")
        environment = dict(os.environ, PATH="%s:%s" % (self.stand_ins, os.environ["PATH"]),
                           ZEFORA_APT_GET_CALLS=str(calls), ZEFORA_MISSING_PACKAGE=missing)
        run = subprocess.run(["bash", str(self.script), *arguments], env=environment,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True, timeout=RUN_SECONDS)
        return run, calls.read_text().splitlines()

    def test_cases(self):
        for number, case in enumerate(CASES):
            with self.subTest(case.name):
                run, calls = self.run_script(str(number), case.arguments, case.missing)
                self.assertEqual(run.returncode, 0, run.stdout)
                self.assertEqual(calls, case.apt_get_calls, run.stdout)

    def test_an_unknown_option_is_refused(self):
        run, calls = self.run_script("unknown-option", ["--releas"], "")
        self.assertEqual(run.returncode, 2, run.stdout)
        self.assertIn("usage: ", run.stdout)
        self.assertEqual(calls, [])


def main():
    global OPTIONS
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source-dir", required=True, help="the source tree whose script runs")
    parser.add_argument("--work-dir", required=True, help="a folder this test may empty")
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
