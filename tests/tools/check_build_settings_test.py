#!/usr/bin/env python3
"""Tests the build settings as configure takes them, on the Windows release
configuration of this source tree, with keys that the real minisign makes.

Refused settings end configure with their message, before libsodium is
unpacked. A key file is built in as its canonical text: the same key under
another comment, with CR LF line ends or without the last line end gives the
same object for the settings library, byte for byte, and that object holds
the text minisign writes for the key (also for a key whose id has a
leading zero, which minisign leaves out); another key gives another object. The
settings library is the only part of the program that the key file reaches,
so the same object means the same executable.

    check_build_settings_test.py --source-dir DIR --work-dir DIR --minisign PATH \
        --cmake PATH --ninja PATH

Python standard library only.
"""

import argparse
import base64
import dataclasses
import hashlib
import os
import pathlib
import re
import shutil
import subprocess
import sys
import unittest

URL = "https://guncelleme.test/surum/latest.json"
SETTINGS_OBJECT = "src/setup/CMakeFiles/zefora_settings.dir/zefora_settings_build_settings.cpp.obj"
CONFIGURE_SECONDS = 120
LEADING_ZERO_ATTEMPTS = 400
OPTIONS = None


@dataclasses.dataclass
class Refusal:
    name: str
    # the key file's bytes from the two generated key files (a, b) and the
    # unencrypted secret key of a, or None for no file at all
    key: object
    message: str
    url: str = URL


def refusals():
    return [
        Refusal("two keys", lambda k: k["a"] + k["b"],
                "ZEFORA_PUBLIC_KEY {key} holds more than one key: pass the file of the one key "
                "that releases are signed with"),
        Refusal("a stray line after the key", lambda k: k["a"] + b"stray\n",
                "ZEFORA_PUBLIC_KEY {key} has more than the two lines of a minisign public key: "
                "after the key line, one line end may end the file, nothing else"),
        Refusal("an empty line after the key", lambda k: k["a"] + b"\n",
                "ZEFORA_PUBLIC_KEY {key} has more than the two lines of a minisign public key: "
                "after the key line, one line end may end the file, nothing else"),
        Refusal("the secret key", lambda k: k["secret"],
                "ZEFORA_PUBLIC_KEY {key} is a minisign secret key: pass its public key, which "
                "minisign -G writes beside it (minisign.pub)"),
        Refusal("no comment line", lambda k: k["a"].split(b"\n", 1)[1],
                "ZEFORA_PUBLIC_KEY {key} is not a minisign public key: Invalid encoding in "
                "minisign data"),
        Refusal("a first line that is not minisign's comment",
                lambda k: b"comment: release\n" + k["a"].split(b"\n", 1)[1],
                "ZEFORA_PUBLIC_KEY {key} is not a minisign public key: its first line does not "
                "begin with \"untrusted comment: \""),
        Refusal("an empty file", lambda k: b"",
                "ZEFORA_PUBLIC_KEY {key} is not a minisign public key: Invalid encoding in "
                "minisign data"),
        Refusal("no key file", None, "ZEFORA_PUBLIC_KEY: no such file: {key}"),
        Refusal("an http address", lambda k: k["a"],
                "ZEFORA_UPDATE_URL \"http://guncelleme.test/surum/latest.json\" is not a usable "
                "address: Yalnızca https adresleri destekleniyor: "
                "http://guncelleme.test/surum/latest.json",
                url="http://guncelleme.test/surum/latest.json"),
        # The release tool's rule for a setup address, in the same words.
        Refusal("credentials in the address", lambda k: k["a"],
                "ZEFORA_UPDATE_URL holds user information before the host (deploy:pw@)",
                url="https://deploy:pw@guncelleme.test/surum/latest.json"),
        Refusal("another path", lambda k: k["a"],
                "ZEFORA_UPDATE_URL \"https://guncelleme.test/surum/latest.json?x\" must have the "
                "path /surum/latest.json",
                url="https://guncelleme.test/surum/latest.json?x"),
        Refusal("no path", lambda k: k["a"],
                "ZEFORA_UPDATE_URL \"https://guncelleme.test\" must have the path "
                "/surum/latest.json",
                url="https://guncelleme.test"),
        Refusal("no address", lambda k: k["a"],
                "ZEFORA_UPDATE_URL is not set. There is no default address: pass the address of "
                "the release manifest, -DZEFORA_UPDATE_URL=https://HOST/surum/latest.json",
                url=""),
    ]


# The same key a, written in ways that must all build the same program.
SAME_KEY = [
    ("as minisign wrote it", lambda a: a),
    ("another comment, CR LF line ends",
     lambda a: b"untrusted comment: ZEFORA release key\r\n" + key_line(a) + b"\r\n"),
    ("a comment naming another key id, no last line end",
     lambda a: b"untrusted comment: minisign public key 0123456789ABCDEF\n" + key_line(a)),
]


def key_line(text):
    return text.split(b"\n")[1]


def squeeze(text):
    """CMake wraps and indents its messages: compare with single blanks."""
    return re.sub(r"\s+", " ", text).strip()


class BuildSettingsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = pathlib.Path(OPTIONS.work_dir).resolve()
        shutil.rmtree(cls.work, ignore_errors=True)
        keys = cls.work / "keys"
        keys.mkdir(parents=True)
        cls.keys = {}
        for name in ("a", "b"):
            subprocess.run([OPTIONS.minisign, "-G", "-W", "-f", "-p", str(keys / (name + ".pub")),
                            "-s", str(keys / (name + ".key"))], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, check=True, timeout=CONFIGURE_SECONDS)
            cls.keys[name] = (keys / (name + ".pub")).read_bytes()
        cls.keys["secret"] = (keys / "a.key").read_bytes()
        cls.keys["leading zero"] = cls.key_with_a_leading_zero(keys)

    @classmethod
    def key_with_a_leading_zero(cls, keys):
        """A public key whose id starts with a zero digit, which minisign leaves
        out of its comment: one key in 16 has one, so 400 keys all without
        one would be a chance of 6 in 10^12."""
        for attempt in range(LEADING_ZERO_ATTEMPTS):
            public = keys / ("zero-%d.pub" % attempt)
            subprocess.run([OPTIONS.minisign, "-G", "-W", "-f", "-p", str(public),
                            "-s", str(keys / ("zero-%d.key" % attempt))], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, check=True, timeout=CONFIGURE_SECONDS)
            text = public.read_bytes()
            key_id = base64.b64decode(key_line(text))[2:10][::-1].hex().upper()
            if key_id.startswith("0"):
                written = text.split(b"\n")[0].split(b" ")[-1].decode()
                assert written == key_id.lstrip("0"), (written, key_id)
                return text
        raise AssertionError("no key id with a leading zero in %d keys" % LEADING_ZERO_ATTEMPTS)

    def configure(self, build, url, key, *more):
        return subprocess.run(
            [OPTIONS.cmake, "-S", OPTIONS.source_dir, "-B", str(build), "-G", "Ninja",
             "--toolchain", str(pathlib.Path(OPTIONS.source_dir) / "cmake" / "toolchains" /
                                "mingw-w64-x86_64.cmake"),
             "-DCMAKE_BUILD_TYPE=MinSizeRel", "-DZEFORA_UPDATE_URL=" + url,
             "-DZEFORA_PUBLIC_KEY=" + str(key), *more],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
            errors="replace", timeout=CONFIGURE_SECONDS)

    def test_refused_settings_end_configure_before_anything_is_built(self):
        # One build tree for all: the first refusal configures it afresh, the
        # others as a release engineer's second try would.
        build = self.work / "refused" / "build"
        build.mkdir(parents=True)
        for number, refusal in enumerate(refusals()):
            with self.subTest(refusal.name):
                key = self.work / "refused" / ("release-%d.pub" % number)
                if refusal.key is not None:
                    key.write_bytes(refusal.key(self.keys))
                run = self.configure(build, refusal.url, key)
                self.assertNotEqual(run.returncode, 0, run.stdout)
                self.assertIn(squeeze(refusal.message.format(key=key)), squeeze(run.stdout))
                self.assertFalse((build / "sodium-source").exists(),
                                 "libsodium was unpacked before the settings were checked")

    def test_the_release_tool_preset_needs_no_settings(self):
        # An auditor's build of the tool for inspect: no address, no key.
        build = self.work / "release-tool"
        run = subprocess.run(
            [OPTIONS.cmake, "--preset", "release-tool", "-B", str(build)], cwd=OPTIONS.source_dir,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
            errors="replace", timeout=CONFIGURE_SECONDS)
        self.assertEqual(run.returncode, 0, run.stdout)
        built = subprocess.run([OPTIONS.ninja, "-C", str(build), "-j", "4", "zefora-release"],
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, timeout=CONFIGURE_SECONDS)
        self.assertEqual(built.returncode, 0, built.stdout)
        tool = build / "bin" / "zefora-release"
        version = subprocess.run([str(tool), "--version"], stdin=subprocess.DEVNULL,
                                 capture_output=True, text=True, timeout=CONFIGURE_SECONDS)
        self.assertEqual(version.returncode, 0, version.stderr)
        self.assertTrue(version.stdout.startswith("zefora-release 1.0.0\ncommit: "), version.stdout)
        # Without a built-in key, make asks for the one to verify against.
        key = self.work / "release-tool-key.pub"
        key.write_bytes(self.keys["a"])
        make = subprocess.run([str(tool), "make", "--version", "1", "--url", "https://h/z.exe",
                               "--minisig", str(key), "--setup", str(key)],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=CONFIGURE_SECONDS)
        self.assertEqual(make.returncode, 2, make.stderr)
        self.assertTrue(make.stderr.startswith(
            "zefora-release make: missing --public-key (this build has no built-in key)\n"),
            make.stderr)

    def test_the_settings_check_is_built_again_only_when_it_may_have_changed(self):
        folder = self.work / "check-rebuilt"
        folder.mkdir()
        key = folder / "release.pub"
        key.write_bytes(self.keys["a"])
        checker = folder / "build" / "settings-check" / "check_build_settings"

        def configure_and_stamp(*more):
            run = self.configure(folder / "build", URL, key, *more)
            self.assertEqual(run.returncode, 0, run.stdout)
            return checker.stat().st_mtime_ns

        first = configure_and_stamp()
        self.assertEqual(configure_and_stamp(), first, "built again with nothing changed")
        # Older than every source it is built from, as after an edit of one.
        os.utime(checker, (1, 1))
        after_edit = configure_and_stamp()
        self.assertGreater(after_edit, 1_000_000_000, "not built again after a source changed")
        compiler = shutil.which("c++")
        self.assertIsNotNone(compiler, "no c++ on PATH")
        self.assertNotEqual(configure_and_stamp("-DZEFORA_HOST_CXX=" + compiler), after_edit,
                            "not built again with another compiler")

    def test_the_same_key_builds_the_same_settings_object(self):
        build = self.work / "accepted" / "build"
        files = self.work / "accepted"
        canonical = self.keys["a"]

        def settings_object(name, text):
            key = files / (name + ".pub")
            key.write_bytes(text)
            run = self.configure(build, URL, key)
            self.assertEqual(run.returncode, 0, run.stdout)
            built = subprocess.run([OPTIONS.ninja, "-C", str(build), SETTINGS_OBJECT],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True, timeout=CONFIGURE_SECONDS)
            self.assertEqual(built.returncode, 0, built.stdout)
            return (build / SETTINGS_OBJECT).read_bytes()

        files.mkdir(parents=True)
        digests = {}
        for number, (name, write) in enumerate(SAME_KEY):
            with self.subTest(name):
                compiled = settings_object("same-%d" % number, write(canonical))
                self.assertTrue(canonical in compiled, "the object lacks minisign's text of the key")
                digests[name] = hashlib.sha256(compiled).hexdigest()
        self.assertEqual(len(set(digests.values())), 1, digests)
        other = hashlib.sha256(settings_object("other", self.keys["b"])).hexdigest()
        self.assertNotIn(other, digests.values())
        # Its canonical text is the file minisign wrote, comment and all.
        with self.subTest("a key id with a leading zero, as minisign wrote it"):
            zero = self.keys["leading zero"]
            self.assertTrue(zero in settings_object("leading-zero", zero),
                            "the object lacks minisign's text of the key:\n" + zero.decode())


def main():
    global OPTIONS
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source-dir", required=True, help="the source tree to configure")
    parser.add_argument("--work-dir", required=True, help="a folder this test may empty")
    parser.add_argument("--minisign", required=True, help="the minisign tool")
    parser.add_argument("--cmake", required=True, help="the cmake that configures")
    parser.add_argument("--ninja", required=True, help="the ninja that builds")
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
