#!/usr/bin/env python3
"""The X displays of wine_session.py: tests that start theirs at the same
moment each get one of their own. Two of them once took the same number, and
the one whose server lost the lock ran on the other's display until that one
ended. And the prefixes made as copies of the run's template. Needs Xvfb;
Python standard library only."""

import os
import pathlib
import shutil
import sys
import tempfile
import threading
import unittest
from unittest import mock

# Nothing written into the source tree by the import below.
sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import wine_session  # noqa: E402 - found through the path above


class XDisplayTest(unittest.TestCase):
    def test_displays_started_at_once_are_each_their_own(self):
        displays = [wine_session.XDisplay() for _ in range(6)]
        ready = threading.Barrier(len(displays))

        def start(display):
            ready.wait(timeout=30)
            display.start()

        threads = [threading.Thread(target=start, args=(display,)) for display in displays]
        try:
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join(timeout=60)
            names = [display.name for display in displays]
            self.assertNotIn(None, names)
            self.assertEqual(len(set(names)), len(names), names)
            for display in displays:
                self.assertIsNone(display.process.poll(), "%s has no server" % display.name)
        finally:
            for display in displays:
                display.stop()


class WinePrefixTemplateTest(unittest.TestCase):
    def setUp(self):
        self.work = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.template = self.work / "template"
        (self.template / "drive_c" / "windows").mkdir(parents=True)
        (self.template / "drive_c" / "windows" / "win.ini").write_text("[windows]\n")

    def make(self):
        prefix = wine_session.WinePrefix(self.work / "made" / "prefix")
        with mock.patch.dict(os.environ, {wine_session.TEMPLATE_VARIABLE: str(self.template)}):
            prefix.make_afresh()
        return prefix.path

    def test_a_prefix_made_afresh_is_a_copy_of_the_template(self):
        (self.template / "system.reg").write_text("WINE REGISTRY Version 2\n")
        made = self.make()
        self.assertEqual((made / "system.reg").read_text(), "WINE REGISTRY Version 2\n")
        self.assertEqual((made / "drive_c" / "windows" / "win.ini").read_text(), "[windows]\n")

    def test_a_template_that_is_no_prefix_stops_the_run(self):
        with self.assertRaises(SystemExit) as stopped:
            self.make()
        self.assertIn("names %s, which is no booted Wine prefix" % self.template,
                      str(stopped.exception))
        self.assertFalse((self.work / "made" / "prefix").exists())


if __name__ == "__main__":
    unittest.main()
