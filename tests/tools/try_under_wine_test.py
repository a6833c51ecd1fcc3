#!/usr/bin/env python3
"""Tests tools/try-under-wine.sh against HTTPS servers on loopback: with the
test CA and a certificate that names 127.0.0.1 it runs a program that fetches
from the host through WinHTTP under Wine, in a prefix that trusts the CA; a
certificate for another name or from another CA is refused before Wine runs.

    try_under_wine_test.py --script tools/try-under-wine.sh --fetch-program https_fetch.exe \
        --trust-tool trust_test_ca.exe --certificates DIR --work-dir DIR

Python standard library only.
"""

import argparse
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
import loopback  # noqa: E402

SERVER_SECONDS = 600
RUN_SECONDS = 300
OPTIONS = None


class TryUnderWineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = pathlib.Path(OPTIONS.work_dir).resolve()
        shutil.rmtree(cls.work, ignore_errors=True)
        cls.work.mkdir(parents=True)
        cls.certificates = pathlib.Path(OPTIONS.certificates).resolve()
        routes = cls.work / "routes.json"
        loopback.write_json_atomically(routes, {"routes": {"/x": {"body_text": "hello"}}})
        cls.servers = {}
        try:
            for name in ("server", "other-host", "other-server"):
                server = loopback.HttpsServer(name, cls.work, routes,
                                              certificate=cls.certificates / name)
                server.start(SERVER_SECONDS)
                cls.servers[name] = server
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for server in cls.servers.values():
            server.stop()

    def try_under_wine(self, certificate, ca):
        """The script's exit code and what it wrote, for a fetch of /x from
        the server with `certificate`, trusting `ca`."""
        host = "127.0.0.1:%d" % self.servers[certificate].port
        # A file, not a pipe: Wine's own processes may outlive the run with it.
        with tempfile.TemporaryFile() as output:
            run = subprocess.run(
                ["bash", OPTIONS.script, "--ca", str(self.certificates / ca), "--host", host,
                 "--trust-tool", OPTIONS.trust_tool, OPTIONS.fetch_program,
                 "https://%s/x" % host],
                stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT,
                timeout=RUN_SECONDS)
            output.seek(0)
            return run.returncode, loopback.decode_output(output.read()).replace("\r\n", "\n")

    def test_runs_the_program_in_a_prefix_that_trusts_the_ca(self):
        code, said = self.try_under_wine("server", "ca.pem")
        self.assertEqual(code, 0, said)
        self.assertIn("HTTP 200, 5 bytes\n", said)
        self.assertIn("try-under-wine: https_fetch.exe ended with exit code 0\n",
                      said.replace(pathlib.Path(OPTIONS.fetch_program).name, "https_fetch.exe"))

    def test_refuses_a_host_wine_would_refuse_before_running_anything(self):
        rows = [
            ("a certificate for another host name", "other-host", "ca.pem",
             "the certificate does not name 127.0.0.1 (num=64:IP address mismatch): an IP "
             "address host must be among the certificate's subjectAltNames"),
            ("a certificate from another CA", "other-server", "ca.pem",
             "no TLS connection that trusts only"),
            ("the CA of another certificate", "server", "other-ca.pem",
             "no TLS connection that trusts only"),
        ]
        for name, certificate, ca, message in rows:
            with self.subTest(name):
                code, said = self.try_under_wine(certificate, ca)
                self.assertEqual(code, 3, said)
                self.assertIn(message, said)
                self.assertNotIn("ended with exit code", said)


def main():
    global OPTIONS
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--script", required=True, help="tools/try-under-wine.sh")
    parser.add_argument("--fetch-program", required=True, help="https_fetch.exe")
    parser.add_argument("--trust-tool", required=True, help="trust_test_ca.exe")
    parser.add_argument("--certificates", required=True,
                        help="the files of tests/support/make_test_certificates.sh")
    parser.add_argument("--work-dir", required=True, help="a folder this test may empty")
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
