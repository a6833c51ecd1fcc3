#!/usr/bin/env python3
"""Tests tools/testing/run-fuzzers.sh on real libFuzzer harnesses with planted faults.

Every case lays out a small source tree of its own in the work folder: a copy
of the runner in tools/testing/, fuzz/fuzz_NAME.cpp and its seed corpus for each
harness, and BUILD/fuzz/fuzz_NAME built from one of the programs in
fuzz_runner/ (a harness that finds nothing, one that crashes, one whose
undefined behaviour UBSan reports and survives, a program that is no harness).
The runner then fuzzes that build for one second per harness.

    run_fuzzers_test.py --cxx clang++-16 --work-dir DIR

Python standard library only.
"""

import argparse
import dataclasses
import os
import pathlib
import shutil
import subprocess
import sys
import unittest

HERE = pathlib.Path(__file__).resolve().parent
# The runner, where it lies in a source tree.
RUNNER = pathlib.Path("tools", "testing", "run-fuzzers.sh")
HARNESS_FLAGS = ["-fsanitize=fuzzer,address,undefined", "-fno-sanitize-recover=all"]
# The programs a case can build a harness from, with their compiler flags.
# The undefined-behaviour harness keeps UBSan's default recovery, so that it
# ends with 0 after its report.
PROGRAMS = {
    "clean": ("clean_harness.cpp", HARNESS_FLAGS),
    "crashing": ("crashing_harness.cpp", HARNESS_FLAGS),
    "undefined": ("undefined_harness.cpp", ["-fsanitize=fuzzer,address,undefined"]),
    "not_a_harness": ("not_a_harness.cpp", []),
    "rendezvous": ("rendezvous_harness.cpp", HARNESS_FLAGS),
}
RUN_SECONDS = 120
OPTIONS = None


@dataclasses.dataclass
class Case:
    name: str
    # harness name -> program kind, or None for a source that was never built
    harnesses: dict
    exit_code: int
    shows: list
    without_seeds: tuple = ()
    never_shows: list = dataclasses.field(default_factory=list)
    # harness names whose failing input and output the runner must keep
    keeps_findings_of: tuple = ()
    # the runner's ZEFORA_JOBS (None: the default), and how long a rendezvous
    # harness waits for another one
    jobs: str = None
    rendezvous_seconds: int = 60


CASES = [
    Case("harnesses that find nothing pass",
         {"alpha": "clean", "beta": "clean"}, 0,
         ["-- fuzz_alpha for 1s", "-- fuzz_beta for 1s", "stat::number_of_executed_units: ",
          "run-fuzzers: 2 harnesses ran 1s each and found nothing"],
         never_shows=["FAIL"]),
    Case("a crash fails the run, and the harnesses after it still run",
         {"alpha": "crashing", "beta": "clean"}, 1,
         ["SUMMARY: AddressSanitizer: heap-buffer-overflow", "-- fuzz_beta for 1s",
          "run-fuzzers: FAIL fuzz_alpha: exited with 1 (output in "],
         never_shows=["FAIL fuzz_beta", "found nothing"], keeps_findings_of=("alpha",)),
    Case("a sanitizer report fails the run although the harness ends with 0",
         {"alpha": "undefined"}, 1,
         ["runtime error: signed integer overflow",
          "run-fuzzers: FAIL fuzz_alpha: printed a sanitizer report"]),
    Case("a program that runs no input fails the run",
         {"alpha": "not_a_harness"}, 1, ["run-fuzzers: FAIL fuzz_alpha: ran no input"]),
    Case("a harness that was not built fails the run",
         {"alpha": "clean", "beta": None}, 1, ["run-fuzzers: FAIL fuzz_beta: not built"],
         never_shows=["FAIL fuzz_alpha"]),
    Case("a harness without its seed corpus fails the run",
         {"alpha": "clean"}, 1, ["run-fuzzers: FAIL fuzz_alpha: no seed corpus in "],
         without_seeds=("alpha",), never_shows=["-- fuzz_alpha"]),
    Case("harnesses run side by side",
         {"alpha": "rendezvous", "beta": "rendezvous"}, 0,
         ["run-fuzzers: 2 harnesses ran 1s each and found nothing"], jobs="2",
         never_shows=["FAIL"]),
    Case("no more harnesses at a time than ZEFORA_JOBS says",
         {"alpha": "rendezvous", "beta": "rendezvous"}, 1,
         ["run-fuzzers: FAIL fuzz_alpha: exited with 3", "run-fuzzers: FAIL fuzz_beta: exited with 3",
          "rendezvous harness: no other harness ran meanwhile"], jobs="1", rendezvous_seconds=2),
    Case("a ZEFORA_JOBS that is no number above 0 is a usage error",
         {"alpha": "clean"}, 2, ["run-fuzzers: ZEFORA_JOBS must be a number above 0"], jobs="0",
         never_shows=["-- fuzz_alpha"]),
    Case("a tree without harnesses fails the run",
         {}, 1, ["run-fuzzers: no harness sources"]),
]


def build_programs(work):
    """Builds every program of PROGRAMS once; gives program kind -> executable."""
    built = {}
    folder = work / "programs"
    folder.mkdir(parents=True, exist_ok=True)
    for program_kind, (source, flags) in PROGRAMS.items():
        output = folder / program_kind
        compiled = subprocess.run([OPTIONS.cxx, "-std=c++20", "-g", *flags,
                               str(HERE / "fuzz_runner" / source), "-o", str(output)],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=RUN_SECONDS)
        if compiled.returncode != 0:
            raise RuntimeError("cannot build %s:\n%s" % (source, compiled.stderr))
        built[program_kind] = output
    return built


class RunFuzzersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = pathlib.Path(OPTIONS.work_dir).resolve()
        shutil.rmtree(cls.work, ignore_errors=True)
        cls.programs = build_programs(cls.work)

    def lay_out(self, number, case):
        """The case's source tree: the runner, the harness sources, their
        seeds and the built harnesses."""
        tree = self.work / ("case-%d" % number)
        (tree / RUNNER).parent.mkdir(parents=True)
        shutil.copy2(HERE.parent.parent / RUNNER, tree / RUNNER)
        (tree / "fuzz").mkdir()
        (tree / "build" / "fuzz").mkdir(parents=True)
        for name, program_kind in case.harnesses.items():
            (tree / "fuzz" / ("fuzz_%s.cpp" % name)).write_text("// harness source\n")
            if name not in case.without_seeds:
                seeds = tree / "fuzz" / "corpus" / name
                seeds.mkdir(parents=True)
                (seeds / "seed").write_bytes(b"seed\n")
            if program_kind is not None:
                shutil.copy2(self.programs[program_kind],
                             tree / "build" / "fuzz" / ("fuzz_" + name))
        (tree / "cwd").mkdir()
        (tree / "rendezvous").mkdir()
        return tree

    def test_cases(self):
        for number, case in enumerate(CASES):
            with self.subTest(case.name):
                tree = self.lay_out(number, case)
                environment = dict(os.environ,
                                   ZEFORA_TEST_RENDEZVOUS=str(tree / "rendezvous"),
                                   ZEFORA_TEST_RENDEZVOUS_SECONDS=str(case.rendezvous_seconds))
                environment.pop("ZEFORA_JOBS", None)
                if case.jobs is not None:
                    environment["ZEFORA_JOBS"] = case.jobs
                fuzz_run = subprocess.run(
                    ["bash", str(tree / RUNNER), str(tree / "build"), "1"],
                    cwd=tree / "cwd", env=environment, stdin=subprocess.DEVNULL,
                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace",
                    timeout=RUN_SECONDS)
                output = fuzz_run.stdout
                self.assertEqual(fuzz_run.returncode, case.exit_code, output)
                for text in case.shows:
                    self.assertIn(text, output)
                for text in case.never_shows:
                    self.assertNotIn(text, output)
                # libFuzzer writes failing inputs to the current folder unless
                # told otherwise; the runner's scratch folder goes in the end.
                self.assertEqual(list((tree / "cwd").iterdir()), [])
                self.assertEqual(list((tree / "build").glob("fuzz-run.*")), [])
                findings = tree / "build" / "fuzz-findings"
                kept = (sorted(entry.name for entry in findings.iterdir())
                        if findings.is_dir() else [])
                for name in case.keeps_findings_of:
                    self.assertIn("fuzz_%s.log" % name, kept)
                    self.assertTrue(any(k.startswith("fuzz_%s-crash-" % name) for k in kept), kept)
                if not case.keeps_findings_of:
                    self.assertEqual([k for k in kept if "-crash-" in k], [])


def main():
    global OPTIONS
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cxx", required=True, help="clang++ with libFuzzer")
    parser.add_argument("--work-dir", required=True, help="a folder this test may empty")
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
