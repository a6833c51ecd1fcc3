#!/usr/bin/env python3
"""What a CTest fixture starts for the tests that need it and stops after
them: a long-lived command (a display, a Wine session, servers) kept in the
background between the fixture's setup test and its cleanup test.

    fixture.py start --state DIR --ready FILE [--environment FILE...]
                     [--seconds N] -- COMMAND...
        stops what an earlier start in DIR left running, then starts COMMAND
        in a session of its own, its output into DIR/log, with the variables
        of each --environment file (NAME=VALUE lines, as `hold` writes them)
        added to this process's own, and the Wine that ZEFORA_WINE names
        (tests/support/wine_session.py). Ends with 0 once FILE is there; with
        1 and COMMAND's log when COMMAND ends first or N seconds (default 240)
        pass first
    fixture.py stop --state DIR
        ends what start started (SIGTERM to its session, SIGKILL after 20 s)
        and waits for it; ends with 1 and its log when it had ended before,
        since then the tests ran without it
    fixture.py hold --output FILE [--deadline SECONDS] NAME...
        the last command of a chain: writes the variables NAME... of its own
        environment into FILE, then waits for SIGTERM, or the deadline
        (default 1800 s), so that the chain above it lives on until stop
    fixture.py environment FILE...
        prints the variables of each file as shell assignments, quoted, for
        the emulator of the Windows test programs (tools/testing/wine-run.sh)

Python standard library only.
"""

import argparse
import os
import pathlib
import shlex
import signal
import subprocess
import sys
import time

import loopback
import wine_session  # noqa: F401 (puts the Wine of ZEFORA_WINE on PATH)

STOP_SECONDS = 20


def read_environment(path):
    """The NAME=VALUE lines of a file that `hold` wrote, as a dict; a missing
    file ends the run with the fixture it belongs to."""
    path = pathlib.Path(path)
    if not path.is_file():
        raise SystemExit("%s is not there: the fixture that writes it has not been started "
                         "(run the test through ctest, which starts it)" % path)
    variables = {}
    for line in path.read_text(encoding="utf-8").splitlines():
        name, separator, value = line.partition("=")
        if not separator:
            raise SystemExit("%s: not NAME=VALUE: %r" % (path, line))
        variables[name] = value
    return variables


def running(pid):
    """Whether the process lives: one that has ended but is not reaped yet
    (its parent, this process's, is gone) counts as ended."""
    try:
        stat = pathlib.Path("/proc/%d/stat" % pid).read_text()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2:][:1] not in ("Z", "X")


def end_session(state, must_be_running):
    """Ends the session whose leader's pid is in state/pid; gives False when
    it had ended already."""
    pid_file = state / "pid"
    if not pid_file.is_file():
        return not must_be_running
    pid = int(pid_file.read_text().strip())
    pid_file.unlink()
    was_running = running(pid)
    try:
        os.killpg(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    give_up = time.monotonic() + STOP_SECONDS
    while running(pid) and time.monotonic() < give_up:
        time.sleep(0.05)
    try:
        os.killpg(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    return was_running


def start(options):
    state = pathlib.Path(options.state).resolve()
    state.mkdir(parents=True, exist_ok=True)
    end_session(state, must_be_running=False)
    ready = pathlib.Path(options.ready).resolve()
    ready.unlink(missing_ok=True)
    environment = dict(os.environ)
    for path in options.environment or []:
        environment.update(read_environment(path))
    log_path = state / "log"
    with open(log_path, "wb") as log:
        # Its own session, so that stop ends the whole chain; no pipe to
        # ctest, which waits for every writer of its pipes to end.
        process = subprocess.Popen(options.command_line, env=environment,
                                   stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                   start_new_session=True)
    (state / "pid").write_text("%d\n" % process.pid)
    give_up = time.monotonic() + options.seconds
    while not ready.exists():
        if process.poll() is not None or time.monotonic() > give_up:
            why = ("ended with %d" % process.returncode if process.poll() is not None
                   else "wrote no %s within %d s" % (ready, options.seconds))
            end_session(state, must_be_running=False)
            sys.stdout.write(log_path.read_text(encoding="utf-8", errors="replace"))
            print("fixture: %s %s" % (" ".join(options.command_line), why))
            return 1
        time.sleep(0.05)
    print("fixture: started in %s: %s" % (state, ready.read_text(encoding="utf-8").strip()))
    return 0


def stop(options):
    state = pathlib.Path(options.state).resolve()
    if end_session(state, must_be_running=True):
        print("fixture: stopped what ran in %s" % state)
        return 0
    log_path = state / "log"
    if log_path.is_file():
        sys.stdout.write(log_path.read_text(encoding="utf-8", errors="replace"))
    print("fixture: what ran in %s had ended before its cleanup" % state)
    return 1


def hold(options):
    loopback.exit_on_sigterm()
    missing = [name for name in options.names if name not in os.environ]
    if missing:
        raise SystemExit("hold: %s not set" % ", ".join(missing))
    text = "".join("%s=%s\n" % (name, os.environ[name]) for name in options.names)
    if any("\n" in os.environ[name] for name in options.names):
        raise SystemExit("hold: a value holds a line end")
    output = pathlib.Path(options.output)
    partial = output.with_name(output.name + ".partial")
    partial.write_text(text, encoding="utf-8")
    partial.replace(output)
    try:
        time.sleep(options.deadline)
    finally:
        output.unlink(missing_ok=True)
    return 0


def environment(options):
    for path in options.files:
        for name, value in read_environment(path).items():
            print("%s=%s" % (name, shlex.quote(value)))
    return 0


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="verb", required=True)
    start_parser = commands.add_parser("start")
    start_parser.add_argument("--state", required=True)
    start_parser.add_argument("--ready", required=True)
    start_parser.add_argument("--environment", action="append")
    start_parser.add_argument("--seconds", type=int, default=240)
    stop_parser = commands.add_parser("stop")
    stop_parser.add_argument("--state", required=True)
    hold_parser = commands.add_parser("hold")
    hold_parser.add_argument("--output", required=True)
    hold_parser.add_argument("--deadline", type=int, default=1800)
    hold_parser.add_argument("names", nargs="+")
    environment_parser = commands.add_parser("environment")
    environment_parser.add_argument("files", nargs="+")
    if argv[:1] == ["start"]:
        options = loopback.parse_with_command(start_parser, argv[1:])
        if not options.command_line:
            start_parser.error("give the command after --")
        options.verb = "start"
    else:
        options = parser.parse_args(argv)
    return {"start": start, "stop": stop, "hold": hold, "environment": environment}[
        options.verb](options)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
