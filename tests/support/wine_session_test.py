#!/usr/bin/env python3
"""The X displays of wine_session.py: tests that start theirs at the same
moment each get one of their own. Two of them once took the same number, and
the one whose server lost the lock ran on the other's display until that one
ended. Needs Xvfb; Python standard library only."""

import pathlib
import sys
import threading
import unittest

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


if __name__ == "__main__":
    unittest.main()
