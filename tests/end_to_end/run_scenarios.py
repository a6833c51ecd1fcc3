#!/usr/bin/env python3
"""Runs the setup end to end against real HTTPS servers on loopback.

Every row of scenarios.json is one run of the real program: the driver
serves the row's manifest and setup file, runs the program through a target
(the system it runs on), and checks the notice, the exit code, the staging
folder, the launched test setup, the requests the servers saw and the status
lines. It prints one line per scenario and ends with "N passed, N failed".

Prepared once per run, into --work-dir: the test certificates, the test
setup payloads, their minisign signatures (the build's key, a second key,
the legacy form), the manifests and the routes files. Three servers run for
the whole run: the manifest server on the build's update port, a server
whose certificate comes from a CA nobody trusts, and a plain-http server.

A long table runs faster in shards side by side (--shard K/N), each in a
network of its own (--own-network) where its manifest server has the build's
update port to itself, and with a work folder of its own.

The pieces: target_base.py (what a target is), linux_target.py and
windows_target.py (the targets), preparation.py (a row made concrete),
scenario_servers.py (the servers) and checks.py (the checks of a run).

Python standard library only.
"""

import argparse
import json
import os
import pathlib
import shutil
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
SOURCE_ROOT = HERE.parent.parent
sys.path.insert(0, str(SOURCE_ROOT / "tests" / "support"))

import checks  # noqa: E402 - the modules of tests/support are found through sys.path
import linux_target  # noqa: E402
import loopback  # noqa: E402
import preparation  # noqa: E402
import scenario_servers  # noqa: E402
import target_base  # noqa: E402
import windows_target  # noqa: E402

CERTIFICATE_SCRIPT = SOURCE_ROOT / "tests" / "support" / "make_test_certificates.sh"
TARGETS = {target.name: target for target in (linux_target.LinuxTarget,
                                              windows_target.WindowsTarget)}


def parse_options(argv):
    target_parser = argparse.ArgumentParser(add_help=False)
    target_parser.add_argument("--target", default="linux")
    target_choice, _ = target_parser.parse_known_args(argv)
    if target_choice.target not in TARGETS:
        raise SystemExit("unknown target %r (known: %s)"
                         % (target_choice.target, ", ".join(sorted(TARGETS))))
    target_class = TARGETS[target_choice.target]

    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--target", default="linux", help=" or ".join(sorted(TARGETS)))
    parser.add_argument("--program", required=True, help="the setup program to run")
    parser.add_argument("--port", type=int, required=True,
                        help="the port of the program's built-in update address")
    parser.add_argument("--public-key", required=True, help="the program's built-in public key")
    parser.add_argument("--secret-key", required=True, help="the secret key of --public-key")
    parser.add_argument("--release-tool", help="zefora-release, to write the manifests it can")
    parser.add_argument("--work-dir", default=None,
                        help="where to prepare files (default: e2e-work beside the program)")
    parser.add_argument("--scenarios", default=str(HERE / "scenarios.json"))
    parser.add_argument("--only", action="append", default=[],
                        help="run only this scenario (may be repeated)")
    parser.add_argument("--shard", type=shard, metavar="K/N",
                        help="run the K-th of N shares of the rows that run on the target: "
                             "the rows at places K, K+N, K+2N... among them")
    parser.add_argument("--own-network", action="store_true",
                        help="run in a network of its own with only loopback (needs root), so "
                             "that runs side by side (shards) can each serve on the build's port")
    parser.add_argument("--launch-seconds", type=int, default=checks.LAUNCH_SECONDS,
                        help="how long a started setup may take to show that it ran "
                             "(default %(default)s)")
    parser.add_argument("--no-memory-caps", action="store_true",
                        help="the program cannot run with its address space capped (a sanitizer "
                             "build): scenarios with memory_cap_mib (and so every one that "
                             "expects a peak memory) are left out")
    target_class.add_arguments(parser)
    options = parser.parse_args(argv)
    # Runs start in their own folders, so every path given must stay valid there.
    for name in ("program", "public_key", "secret_key", "release_tool", "scenarios"):
        if getattr(options, name):
            setattr(options, name, os.path.abspath(getattr(options, name)))
    return options, target_class


def shard(text):
    """--shard's K/N as (K, N), 1 <= K <= N."""
    numbers = text.split("/")
    if len(numbers) != 2 or not all(number.isdigit() for number in numbers):
        raise argparse.ArgumentTypeError("%r is not K/N" % text)
    place, count = int(numbers[0]), int(numbers[1])
    if not 1 <= place <= count:
        raise argparse.ArgumentTypeError("%r: K/N needs 1 <= K <= N" % text)
    return place, count


def rows_to_run(table, options, target_class):
    """The table's rows (over its defaults) that this run runs. Ends the run
    when --only names a row that does not exist or does not run on this
    target, when a row names a target that does not exist, and when no row
    is left: a run that checks nothing fails. A shard takes its share of the
    rows last, by their places, so that the shards of one table together run
    each of its rows once, whichever rows are added."""
    rows = [preparation.merged(table["defaults"], row) for row in table["scenarios"]]
    unknown = set(options.only) - {row["name"] for row in rows}
    if unknown:
        raise SystemExit("no such scenario: %s" % ", ".join(sorted(unknown)))
    for row in rows:
        named = set(row.get("targets", [])) | set(row.get("expect_on", {}))
        known = set(TARGETS).union(*(target.variants for target in TARGETS.values()))
        if named - known:
            raise SystemExit("scenario %s names unknown targets %s (known: %s)"
                             % (row["name"], sorted(named - known), sorted(known)))
        # A sanitizer build holds memory of its own: what it measures is not
        # the program's, so such rows go with the capped ones.
        if "peak_memory_mib_below" in row["expect"] and "memory_cap_mib" not in row:
            raise SystemExit("scenario %s expects a peak memory but sets no memory_cap_mib"
                             % row["name"])
    if options.only:
        rows = [row for row in rows if row["name"] in options.only]
    runs_here = [row for row in rows if target_class.name in row.get("targets", [target_class.name])]
    if options.only and len(runs_here) < len(rows):
        raise SystemExit("scenarios %s do not run on the %s target"
                         % (sorted(set(options.only) - {row["name"] for row in runs_here}),
                            target_class.name))
    rows = runs_here
    if options.no_memory_caps:
        rows = [row for row in rows if "memory_cap_mib" not in row]
    if not rows:
        raise SystemExit("no scenario runs on the %s target" % target_class.name)
    if options.shard:
        place, count = options.shard
        rows = rows[place - 1::count]
        if not rows:
            raise SystemExit("shard %d/%d has no scenario: the %s target runs fewer than %d"
                             % (place, count, target_class.name, place))
    return rows


def main(argv):
    options, target_class = parse_options(argv)
    table = json.loads(pathlib.Path(options.scenarios).read_text(encoding="utf-8"))
    rows = rows_to_run(table, options, target_class)
    checks.LAUNCH_SECONDS = options.launch_seconds
    if options.own_network:
        loopback.enter_own_network()

    work_dir = pathlib.Path(options.work_dir or pathlib.Path(options.program).parent / "e2e-work")
    work_dir = work_dir.resolve()
    work_dir.mkdir(parents=True, exist_ok=True)
    target_class.release_earlier_runs(work_dir / "runs")
    for stale in ("files", "runs"):
        shutil.rmtree(work_dir / stale, ignore_errors=True)
    certificates = work_dir / "certificates"
    subprocess.run(["bash", str(CERTIFICATE_SCRIPT), str(certificates)], check=True, timeout=120)

    total_budget = (sum(row["deadline_seconds"] for row in rows)
                    + loopback.BUSY_PORT_WAIT_SECONDS + 120)
    target = target_class(options, work_dir)
    servers = scenario_servers.ScenarioServers(work_dir, certificates, options.port)
    passed = failed = 0
    try:
        servers.start(total_budget)
        target.prepare(certificates)
        signer = preparation.Signer(work_dir, pathlib.Path(options.public_key),
                                    pathlib.Path(options.secret_key))
        preparer = preparation.Preparer(options, target, work_dir, signer, servers.placeholders())
        for row in rows:
            ok, reason = run_scenario(row, table, preparer, target, servers, work_dir)
            if not ok and target.remade_after(reason, certificates):
                print("REDO %s: the target's environment was broken (%s); made afresh"
                      % (row["name"], reason), flush=True)
                run_dir = work_dir / "runs" / row["name"]
                if run_dir.exists():
                    run_dir.rename(run_dir.with_name(row["name"] + ".before-remake"))
                ok, reason = run_scenario(row, table, preparer, target, servers, work_dir)
            if ok:
                passed += 1
                print("PASS %s" % row["name"], flush=True)
            else:
                failed += 1
                print("FAIL %s: %s" % (row["name"], reason), flush=True)
    finally:
        servers.stop()
        target.close()
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


def run_scenario(row, table, preparer, target, servers, work_dir):
    """Prepares, runs and checks one row; gives (True, "") or (False, what failed)."""
    run_dir = work_dir / "runs" / row["name"]
    observation = None
    places = None
    try:
        try:
            prepared = preparer.prepare(row, table)
            servers.serve(prepared.routes)
            log_offsets = servers.log_offsets()
            run_dir.mkdir(parents=True)
            places = target.places(run_dir)
            places.user = prepared.user
            places.memory_cap_mib = prepared.memory_cap_mib
            if "other_program_as" in prepared.user:
                put_other_program(target, places, prepared.user["other_program_as"])
            if prepared.tmp_noexec:
                target.mount_noexec_tmp(places)
            observation = target.run(places, prepared.deadline_seconds)
            (run_dir / "output.txt").write_text(observation.output, encoding="utf-8")
            checks.check_observation(prepared, observation, places, target, servers.by_name,
                                     log_offsets)
            return True, ""
        finally:
            if places is not None:
                target.release(places)
    except target_base.ScenarioFailure as failure:
        reason = str(failure)
        if observation is not None:
            reason += " (output in %s)" % (run_dir / "output.txt")
        return False, reason


def put_other_program(target, places, name):
    """Puts another program into the staging folder under `name`, with its
    variables as the target's shell expands them, before the run."""
    expanded = target.as_the_shell_expands(name)
    folder = places.tmp_dir / "zefora-kurulum"
    folder.mkdir(mode=0o700, exist_ok=True)
    program = target.other_program()
    (folder / expanded).write_bytes(program)
    os.chmod(folder / expanded, 0o700)
    places.left_alone[expanded] = program


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
