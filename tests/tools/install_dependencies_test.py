#!/usr/bin/env python3
"""Tests tools/install-dependencies.sh on this machine, where it has run
before: run again, it must make no network call, that is call apt-get not at
all. apt-get is the one stand-in, since the real one would fetch package
lists and install; dpkg-query, apt-cache and the source package fetch are
the real ones. Rows with a package that a stand-in dpkg-query reports as
missing show that the stand-in sees the script's calls, and which packages
each mode installs. debootstrap is a stand-in too, that records its call and
makes nothing: a broken Wine 10 root must be made again, through the
machine's own Debian source, and a whole one left alone.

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
# Records its arguments and makes no root.
STAND_IN_DEBOOTSTRAP = """#!/bin/sh
printf '%s\\n' "$*" >>"$ZEFORA_DEBOOTSTRAP_CALLS"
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
        for name, text in (("apt-get", STAND_IN_APT_GET), ("debootstrap", STAND_IN_DEBOOTSTRAP),
                           ("dpkg-query", STAND_IN_DPKG_QUERY.format(real=real))):
            (cls.stand_ins / name).write_text(text)
            (cls.stand_ins / name).chmod(0o755)

    def run_script(self, name, arguments, missing, wine10_root=None):
        """Runs the script with the stand-ins; gives the run, apt-get's calls
        and debootstrap's."""
        calls = self.work / ("apt-get-calls-" + name)
        calls.write_text("")
        debootstrap_calls = self.work / ("debootstrap-calls-" + name)
        debootstrap_calls.write_text("")
        environment = dict(os.environ, PATH="%s:%s" % (self.stand_ins, os.environ["PATH"]),
                           ZEFORA_APT_GET_CALLS=str(calls), ZEFORA_MISSING_PACKAGE=missing,
                           ZEFORA_DEBOOTSTRAP_CALLS=str(debootstrap_calls))
        if wine10_root is not None:
            environment["ZEFORA_WINE10_ROOT"] = str(wine10_root)
        run = subprocess.run(["bash", str(self.script), *arguments], env=environment,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True, timeout=RUN_SECONDS)
        return run, calls.read_text().splitlines(), debootstrap_calls.read_text().splitlines()

    def test_cases(self):
        for number, case in enumerate(CASES):
            with self.subTest(case.name):
                run, calls, debootstrap_calls = self.run_script(str(number), case.arguments,
                                                                case.missing)
                self.assertEqual(run.returncode, 0, run.stdout)
                self.assertEqual(calls, case.apt_get_calls, run.stdout)
                self.assertEqual(debootstrap_calls, [], run.stdout)

    def test_a_broken_wine10_root_is_made_again(self):
        root = self.work / "wine10-root"
        root.mkdir()
        (root / "left-over").write_text("from a run broken off")
        run, calls, debootstrap_calls = self.run_script("wine10", [], "", wine10_root=root)
        # The stand-in made nothing, so the script stops after it.
        self.assertEqual(run.returncode, 1, run.stdout)
        self.assertEqual(calls, [], run.stdout)
        self.assertFalse((root / "left-over").exists(), run.stdout)
        self.assertEqual(len(debootstrap_calls), 1, run.stdout)
        words = debootstrap_calls[0].split(" ")
        self.assertEqual(words[:4], ["--variant=minbase", "--include=wine,wine64,ca-certificates",
                                     "trixie", "%s.new" % root], run.stdout)
        self.assertEqual(len(words), 5, run.stdout)
        self.assertIn(words[4], configured_debian_sources())

    def test_an_unknown_option_is_refused(self):
        run, calls, _ = self.run_script("unknown-option", ["--releas"], "")
        self.assertEqual(run.returncode, 2, run.stdout)
        self.assertIn("usage: ", run.stdout)
        self.assertEqual(calls, [])


def configured_debian_sources():
    """Every URI of a deb entry in this machine's apt configuration."""
    uris = set()
    for path in pathlib.Path("/etc/apt").glob("sources.list.d/*.sources"):
        for stanza in path.read_text().split("\n\n"):
            fields = dict(line.split(":", 1) for line in stanza.splitlines()
                          if ":" in line and not line.startswith((" ", "#")))
            if "deb" in fields.get("Types", "").split():
                uris.update(fields.get("URIs", "").split())
    for path in [pathlib.Path("/etc/apt/sources.list"),
                 *pathlib.Path("/etc/apt").glob("sources.list.d/*.list")]:
        if path.is_file():
            for line in path.read_text().splitlines():
                words = [word for word in line.split() if not word.startswith("[")]
                if words[:1] == ["deb"] and len(words) > 1:
                    uris.add(words[1])
    return uris


def main():
    global OPTIONS
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source-dir", required=True, help="the source tree whose script runs")
    parser.add_argument("--work-dir", required=True, help="a folder this test may empty")
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
