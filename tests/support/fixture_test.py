#!/usr/bin/env python3
"""fixture.py, which keeps what a CTest fixture starts between its setup and
cleanup tests: a start is told only once its command is ready, a command that
ends or never gets ready fails the start with its log, a stop ends the whole
chain, and a stop that finds the command ended before fails, since the tests
then ran without it. Python standard library only."""

import os
import pathlib
import subprocess
import sys
import tempfile
import time
import unittest

HERE = pathlib.Path(__file__).resolve().parent
FIXTURE = [sys.executable, "-B", str(HERE / "fixture.py")]
RUN_SECONDS = 60


def fixture(*arguments, environment=None):
    return subprocess.run(FIXTURE + list(arguments), env=environment, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=RUN_SECONDS)


def alive(pid):
    try:
        stat = pathlib.Path("/proc/%d/stat" % pid).read_text()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2:][:1] not in ("Z", "X")


class FixtureTest(unittest.TestCase):
    def setUp(self):
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="fixture-test-"))
        self.state = self.folder / "state"
        self.ready = self.folder / "ready.env"
        self.addCleanup(self.stop_quietly)

    def stop_quietly(self):
        fixture("stop", "--state", str(self.state))
        subprocess.run(["rm", "-rf", str(self.folder)], check=False)

    def start_holding(self, *names, environment=None):
        return fixture("start", "--state", str(self.state), "--ready", str(self.ready), "--",
                       *FIXTURE, "hold", "--output", str(self.ready), *names,
                       environment=environment)

    def test_a_held_chain_is_ready_with_its_variables_and_ends_at_the_stop(self):
        started = self.start_holding("FIXTURE_TEST_VALUE",
                                     environment=dict(os.environ, FIXTURE_TEST_VALUE="a b'c"))
        self.assertEqual(started.returncode, 0, started.stdout + started.stderr)
        self.assertEqual(self.ready.read_text(), "FIXTURE_TEST_VALUE=a b'c\n")
        shown = fixture("environment", str(self.ready))
        self.assertEqual(shown.stdout, "FIXTURE_TEST_VALUE='a b'\"'\"'c'\n")
        pid = int((self.state / "pid").read_text())
        self.assertTrue(alive(pid))
        stopped = fixture("stop", "--state", str(self.state))
        self.assertEqual(stopped.returncode, 0, stopped.stdout + stopped.stderr)
        self.assertFalse(alive(pid))

    def test_a_command_that_ends_first_fails_the_start_with_its_log(self):
        started = fixture("start", "--state", str(self.state), "--ready", str(self.ready), "--",
                          "sh", "-c", "echo why it stopped; exit 3")
        self.assertEqual(started.returncode, 1, started.stdout)
        self.assertIn("why it stopped", started.stdout)
        self.assertIn("ended with 3", started.stdout)

    def test_a_command_never_ready_fails_the_start_and_is_ended(self):
        started = fixture("start", "--state", str(self.state), "--ready", str(self.ready),
                          "--seconds", "1", "--", "sleep", "60")
        self.assertEqual(started.returncode, 1, started.stdout)
        self.assertIn("wrote no %s within 1 s" % self.ready, started.stdout)
        self.assertFalse((self.state / "pid").exists())

    def test_a_stop_that_finds_the_command_ended_fails(self):
        started = self.start_holding("HOME")
        self.assertEqual(started.returncode, 0, started.stdout + started.stderr)
        pid = int((self.state / "pid").read_text())
        os.kill(pid, 15)
        give_up = time.monotonic() + 10
        while alive(pid) and time.monotonic() < give_up:
            time.sleep(0.05)
        stopped = fixture("stop", "--state", str(self.state))
        self.assertEqual(stopped.returncode, 1, stopped.stdout)
        self.assertIn("had ended before its cleanup", stopped.stdout)

    def test_a_start_ends_what_an_earlier_start_left(self):
        self.assertEqual(self.start_holding("HOME").returncode, 0)
        earlier = int((self.state / "pid").read_text())
        self.assertEqual(self.start_holding("HOME").returncode, 0)
        self.assertFalse(alive(earlier))

    def test_the_environment_of_a_fixture_not_started_is_refused(self):
        shown = fixture("environment", str(self.folder / "absent.env"))
        self.assertEqual(shown.returncode, 1)
        self.assertIn("has not been started", shown.stderr)


if __name__ == "__main__":
    unittest.main()
