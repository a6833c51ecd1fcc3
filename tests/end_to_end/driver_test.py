#!/usr/bin/env python3
"""Tests the end-to-end driver (run_scenarios.py) itself: that every check
it makes fails a run that breaks it, and that a run which would check less
than it was asked to fails before it starts.

The checks are tried on the Linux target with stand_in_setup.py as the
program: one driver run over a table of its own, one row for each fault the
stand-in can commit (the row's version names it), and a few rows it must
pass, with a proxy set that would take the program's requests elsewhere. The
gates are tried with tables and options that leave something out, and the
shards of a table side by side, on a build port that is taken outside them.

    driver_test.py --work-dir DIR

Python standard library only.
"""

import argparse
import dataclasses
import json
import os
import pathlib
import re
import shutil
import socket
import subprocess
import sys
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "support"))

import linux_target  # noqa: E402 - found through sys.path
import loopback  # noqa: E402

DRIVER = HERE / "run_scenarios.py"
STAND_IN = HERE / "stand_in_setup.py"
DRIVER_SECONDS = 300
OPTIONS = None

STATUSES = ["Hazırlanıyor…", "Son sürüm aranıyor…", "ZEFORA {version} indiriliyor…",
            "İmza doğrulanıyor…", "Kurulum başlatılıyor…"]
GOOD = {"notice": "info", "text": "{started}", "exit_code": 0,
        "staged": "ZEFORA_{version}_setup.exe", "launched": True,
        "requests": {"main": ["/surum/latest.json", "/indir/ZEFORA_setup.exe"]},
        "statuses": STATUSES,
        "progress": {"last": "ZEFORA {version} indiriliyor…  0.0 / 0.0 MB",
                     "min_lines": 1, "max_lines": 2}}
REFUSED = {"notice": "error", "text": "{refused}", "exit_code": 1, "staged": None,
           "launched": False}


@dataclasses.dataclass
class Case:
    fault: str  # the stand-in's fault, and the row's name and version
    reason: str  # what the driver must say of the row (a regular expression); "" to pass
    row: dict = dataclasses.field(default_factory=dict)  # the row's fields over GOOD's


CASES = [
    Case("correct", ""),
    Case("late", r"^killed after 3 s without ending", {"deadline_seconds": 3}),
    Case("wrong_text", r"^notice info 'ZEFORA wrong_text kurulumu .* Hoşça kalın\.', "
                       r"expected info 'ZEFORA wrong_text kurulumu başlatıldı\.\\n\\nKurulum "
                       r"[^']*' \("),
    Case("error_notice", r"^notice error 'ZEFORA error_notice kurulumu"),
    Case("exit_code", r"^exit code 1, expected 0"),
    Case("beside_staging", r"^written beside the staging folder: \['stray'\]"),
    Case("other_name", r"^staging folder holds \['ZEFORA_setup\.exe'\], expected "
                       r"\['ZEFORA_other_name_setup\.exe'\]"),
    Case("other_bytes", r"^staged file \((\d+) bytes\) differs from the (?!\1 )\d+ bytes served"),
    Case("refuses_but_stages", r"^staging folder holds \['ZEFORA_refuses_but_stages_setup\.exe'\]"
                               r" after a failure before staging", {"expect": REFUSED}),
    Case("refuses_but_starts", r"^the test setup ran \(", {"expect": REFUSED}),
    Case("not_started", r"^the test setup did not run within 5 s"),
    Case("started_from_a_copy", r"^the test setup ran from .*/elsewhere/ZEFORA_started_from_a_"
                                r"copy_setup\.exe, expected .*/tmp/zefora-kurulum/"),
    Case("extra_request", r"^server main saw \['/surum/latest\.json', '/surum/extra\.json', "
                          r"'/indir/ZEFORA_setup\.exe'\], expected"),
    Case("user_agent", r"^user agent 'ZEFORA-Kurulum/0\.9' for /indir/ZEFORA_setup\.exe"),
    Case("control_in_status", r"^status line 'ZEFORA control_in_status indiriliyor…\\x1b\[2J' "
                              r"holds a control character"),
    Case("statuses_out_of_order", r"^status 'İmza doğrulanıyor…' not shown \(in this order\)"),
    Case("no_progress", r"^no progress line shown"),
    Case("many_progress_lines", r"^3 progress lines, expected 1 to 2"),
    Case("last_progress", r"^last progress line '.*  0\.0 / 0\.1 MB', expected"),
    Case("backwards", r"^received figures go backwards"),
    Case("total_changes", r"^the total changes"),
    Case("unread_field", r"^expect fields that no check reads: \['launched_twice'\]",
         {"expect": dict(GOOD, launched_twice=True)}),
    Case("or_text", "", {"expect_on": {"linux": {
        "text": "a text this platform gives at one time", "or_text": ["the platform's other text"],
        "reason": "the stand-in gives the other one"}}}),
    Case("general_text", r"^notice info 'ZEFORA general_text kurulumu .*', expected info "
                         r"\"the platform's own text\" \(",
         {"expect_on": {"linux": {"text": "the platform's own text", "reason": "a test"}}}),
    Case("beside_other_program", "",
         {"user": {"other_program_as": "ZEFORA_%USERNAME%_setup.exe"}}),
    Case("replaces_other_program", r"^ZEFORA_%USERNAME%_setup\.exe, put into the staging folder "
                                   r"before the run, is gone or changed",
         {"user": {"other_program_as": "ZEFORA_%USERNAME%_setup.exe"}}),
    Case("starts_other_program", r"^the test setup ran from .*impostor, expected",
         {"user": {"other_program_as": "ZEFORA_%USERNAME%_setup.exe"}}),
    Case("descriptors", r"^standard descriptors open on \[.*\], expected \['/dev/null'\]",
         {"targets": ["linux"], "user": {"start": "descriptors_closed"},
          "expect": {"notice": None, "text": None, "exit_code": 0,
                     "staged": "ZEFORA_{version}_setup.exe", "launched": True,
                     "standard_descriptors": ["/dev/null"]}}),
    # The stand-in starts the setup the way the program does, so only a
    # temporary directory where nothing may start makes it give this text.
    Case("tmp_noexec", "",
         {"targets": ["linux"], "tmp_noexec": True,
          "expect": {"notice": "error", "text": "Kurulum başlatılamadı (hata kodu 13).",
                     "exit_code": 1, "staged": "ZEFORA_{version}_setup.exe",
                     "launched": False}}),
    Case("memory", r"^peak memory \d+ KiB, expected below 64 MiB",
         {"memory_cap_mib": 512, "expect": dict(GOOD, peak_memory_mib_below=64)}),
]


def table(rows):
    """A scenario table of `rows` over the defaults of a good release."""
    return {
        "texts": {"started": "ZEFORA {version} kurulumu başlatıldı.\n\n"
                             "Kurulum penceresindeki adımları izleyin.",
                  "refused": "İmza GEÇERSİZ (yerine geçen kurulum)."},
        "defaults": {"deadline_seconds": 20, "manifest": {"route": {}},
                     "setup": {"url": "https://127.0.0.1:{port}/indir/ZEFORA_setup.exe",
                               "routes": {"/indir/ZEFORA_setup.exe": {"body": "payload"}},
                               "signature": "good"},
                     "expect": GOOD},
        "scenarios": rows,
    }


def fault_row(case):
    return dict({"name": case.fault, "version": case.fault}, **case.row)


class DriverTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = pathlib.Path(OPTIONS.work_dir).resolve()
        # What a killed run left mounted would keep its folder.
        linux_target.LinuxTarget.release_earlier_runs(cls.work)
        shutil.rmtree(cls.work, ignore_errors=True)
        keys = cls.work / "keys"
        keys.mkdir(parents=True)
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", str(keys / "test.pub"),
                        "-s", str(keys / "test.key")], check=True, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=60)
        cls.keys = keys
        cls.port = loopback.closed_loopback_port()
        # The driver starts the program without arguments; this one hands the
        # stand-in the update port.
        cls.program = cls.work / "stand-in"
        cls.program.write_text('#!/bin/sh\nexec "%s" "%s" %d\n'
                               % (sys.executable, STAND_IN, cls.port))
        cls.program.chmod(0o755)

    def start_driver(self, name, rows, *arguments):
        """Starts the driver over a table of `rows`, its output to a pipe.
        The driver gets a proxy that nobody serves, in every spelling: the
        program must reach the loopback servers directly all the same."""
        folder = self.work / name
        folder.mkdir()
        scenarios = folder / "scenarios.json"
        scenarios.write_text(json.dumps(table(rows), ensure_ascii=False), encoding="utf-8")
        nowhere = "http://127.0.0.1:%d" % loopback.closed_loopback_port()
        environment = dict(os.environ, **{name: nowhere for name in (
            "http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY")})
        return subprocess.Popen(
            [sys.executable, str(DRIVER), "--program", str(self.program),
             "--port", str(self.port), "--public-key", str(self.keys / "test.pub"),
             "--secret-key", str(self.keys / "test.key"), "--scenarios", str(scenarios),
             "--work-dir", str(folder / "work"), "--launch-seconds", "5", *arguments],
            env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT)

    def finish_driver(self, driver):
        """Waits for a driver of start_driver(); gives (exit code, output).
        Past DRIVER_SECONDS it is stopped and the test fails."""
        try:
            output, _ = driver.communicate(timeout=DRIVER_SECONDS)
        except subprocess.TimeoutExpired:
            loopback.stop_process(driver)
            self.fail("the driver did not end within %d s" % DRIVER_SECONDS)
        return driver.returncode, loopback.decode_output(output)

    def run_driver(self, name, rows, *arguments):
        """Runs the driver over a table of `rows`; gives (exit code, output)."""
        return self.finish_driver(self.start_driver(name, rows, *arguments))

    def test_every_check_fails_the_row_that_breaks_it(self):
        code, output = self.run_driver("checks", [fault_row(case) for case in CASES])
        verdicts = {}
        for line in output.splitlines():
            verdict = re.match(r"(?:PASS|FAIL) (\w+)(?::|$)", line)
            if verdict:
                verdicts[verdict.group(1)] = line
        for case in CASES:
            with self.subTest(case.fault):
                verdict = verdicts.get(case.fault)
                self.assertIsNotNone(verdict, "no verdict on %s in:\n%s" % (case.fault, output))
                if not case.reason:
                    self.assertEqual(verdict, "PASS " + case.fault)
                else:
                    prefix = "FAIL %s: " % case.fault
                    self.assertTrue(verdict.startswith(prefix), verdict)
                    self.assertRegex(verdict[len(prefix):], case.reason)
        passing = sum(1 for case in CASES if not case.reason)
        self.assertIn("\n%d passed, %d failed\n" % (passing, len(CASES) - passing), output)
        self.assertEqual(code, 1, output)
        self.assertEqual(linux_target.mount_points_below(self.work), [],
                         "a run's mount outlived it")

    def test_a_run_that_would_check_less_fails_before_it_starts(self):
        correct = fault_row(Case("correct", ""))
        windows_only = dict(fault_row(Case("correct", "")), name="windows_only",
                            targets=["windows"])
        capped = dict(correct, memory_cap_mib=512)
        # name | rows | driver options | what it says
        gates = [
            ("unknown_target", [correct], ["--target", "macos"],
             "unknown target 'macos' (known: linux, windows)"),
            ("row_naming_an_unknown_target", [dict(correct, targets=["linux", "macos"])], [],
             "scenario correct names unknown targets ['macos'] (known: ['linux', 'windows', "
             "'windows-wine10', 'windows-wine8'])"),
            ("expect_on_naming_an_unknown_target",
             [dict(correct, expect_on={"macos": {"reason": "-"}})], [],
             "scenario correct names unknown targets ['macos']"),
            ("only_a_row_that_is_not_there", [correct], ["--only", "absent"],
             "no such scenario: absent"),
            ("only_a_row_of_another_target", [correct, windows_only],
             ["--only", "correct", "--only", "windows_only"],
             "scenarios ['windows_only'] do not run on the linux target"),
            ("no_row_for_this_target", [windows_only], [], "no scenario runs on the linux target"),
            ("no_row_without_a_memory_cap", [capped], ["--no-memory-caps"],
             "no scenario runs on the linux target"),
            ("peak_memory_without_a_memory_cap",
             [dict(correct, expect=dict(GOOD, peak_memory_mib_below=64))], [],
             "scenario correct expects a peak memory but sets no memory_cap_mib"),
            ("shard_that_is_not_k_of_n", [correct], ["--shard", "1-2"], "'1-2' is not K/N"),
            ("shard_beyond_its_count", [correct], ["--shard", "3/2"],
             "'3/2': K/N needs 1 <= K <= N"),
            ("shard_zero", [correct], ["--shard", "0/2"], "'0/2': K/N needs 1 <= K <= N"),
            ("shard_without_a_row", [correct, windows_only], ["--shard", "2/2"],
             "shard 2/2 has no scenario: the linux target runs fewer than 2"),
        ]
        for name, rows, arguments, says in gates:
            with self.subTest(name):
                code, output = self.run_driver(name, rows, *arguments)
                self.assertNotEqual(code, 0, output)
                self.assertIn(says, output)
                self.assertNotIn("passed", output)
                self.assertFalse((self.work / name / "work" / "runs").exists(), output)

    def test_shards_run_side_by_side_on_the_build_port_each_in_a_network_of_its_own(self):
        # Rows by place among those that run here: the Windows row has none.
        correct = [dict(fault_row(Case("correct", "")), name="correct_%d" % number)
                   for number in range(5)]
        windows_only = dict(correct[0], name="windows_only", targets=["windows"])
        rows = [correct[0], windows_only] + correct[1:]
        shares = {"1/2": ["correct_0", "correct_2", "correct_4"],
                  "2/2": ["correct_1", "correct_3"]}
        # Out here, the build's port is taken: a shard's server cannot have
        # it but in a network of its own.
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as taken:
            # Past the other tests' connections that linger on it.
            taken.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            taken.bind(("127.0.0.1", self.port))
            taken.listen()
            drivers = {}
            try:
                for share in shares:
                    drivers[share] = self.start_driver("shard_" + share.replace("/", "_of_"),
                                                       rows, "--shard", share, "--own-network")
                outcomes = {share: self.finish_driver(driver) for share, driver in drivers.items()}
            finally:
                for driver in drivers.values():
                    loopback.stop_process(driver)
        for share, names in shares.items():
            with self.subTest(share):
                code, output = outcomes[share]
                self.assertEqual(code, 0, output)
                ran = re.findall(r"^PASS (\w+)$", output, re.MULTILINE)
                self.assertEqual(ran, names, output)
                self.assertIn("\n%d passed, 0 failed\n" % len(names), output)
                self.assertNotIn("busy", output)


def main():
    global OPTIONS
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--work-dir", required=True, help="a folder this test may empty")
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
