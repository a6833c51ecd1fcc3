"""The checks of one scenario's run: what the target observed and what the
run left behind, against the row's expectation. Each raises
target_base.ScenarioFailure with what did not hold.

Python standard library only.
"""

import os
import re
import time

import target_base

USER_AGENT = "ZEFORA-Kurulum/1.0.0"
# What must never reach a terminal raw: C0 (a status line has no line breaks
# of its own), DEL, C1 and the direction controls (marks, embeddings,
# overrides and isolates).
TERMINAL_CONTROL = re.compile("[\x00-\x1f\x7f-\x9f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]")
# The setup is started and not waited for, so it may still be starting
# (the driver's --launch-seconds).
LAUNCH_SECONDS = 20


def check(condition, message):
    if not condition:
        raise target_base.ScenarioFailure(message)


def check_observation(prepared, observation, places, target, servers, log_offsets):
    """Every check of one run; `log_offsets` are the servers' log sizes from
    before the run. Last, that every field of the expectation was read."""
    expect = prepared.expect
    check(observation.exit_code is not None,
          "killed after %g s without ending" % prepared.deadline_seconds)
    # "or_text": texts that a platform gives for the same cause in a way it
    # does not settle from run to run (named with a reason in expect_on).
    texts = [expect["text"]] + expect.get("or_text", [])
    check(observation.notice_kind == expect["notice"] and observation.notice_text in texts,
          "notice %s %r, expected %s %s" % (observation.notice_kind, observation.notice_text,
                                            expect["notice"], " or ".join(map(repr, texts))))
    check(observation.exit_code == expect["exit_code"],
          "exit code %s, expected %s" % (observation.exit_code, expect["exit_code"]))
    check_staging(expect["staged"], prepared.served, places)
    check_marker(expect["launched"], places, target, expect["staged"])
    check_requests(expect.get("requests", {}), servers, log_offsets)
    if observation.status_lines is not None:
        check_statuses(expect, observation.status_lines)
    else:
        # This target cannot see the status lines.
        expect.read |= {"statuses", "progress"}
    if "standard_descriptors" in expect:
        check(observation.standard_descriptors == expect["standard_descriptors"],
              "standard descriptors open on %s, expected %s"
              % (observation.standard_descriptors, expect["standard_descriptors"]))
    if "peak_memory_mib_below" in expect:
        below = expect["peak_memory_mib_below"]
        check(observation.peak_memory_kib is not None,
              "the %s target measured no peak memory" % target.name)
        check(observation.peak_memory_kib < below << 10,
              "peak memory %d KiB, expected below %d MiB" % (observation.peak_memory_kib, below))
    check(not expect.unread(), "expect fields that no check reads: %s" % expect.unread())


def check_staging(staged_name, served, places):
    """Nothing beside the staging folder; in it, besides the files the driver
    put there (unchanged), only `staged_name` holding the served bytes, or
    nothing when `staged_name` is None."""
    outside = sorted(entry.name for entry in places.tmp_dir.iterdir()
                     if entry.name != "zefora-kurulum")
    check(not outside, "written beside the staging folder: %s" % outside)
    folder = places.tmp_dir / "zefora-kurulum"
    entries = sorted(entry.name for entry in folder.iterdir()) if folder.is_dir() else []
    for name, contents in places.left_alone.items():
        check(name in entries and (folder / name).read_bytes() == contents,
              "%s, put into the staging folder before the run, is gone or changed" % name)
        entries.remove(name)
    if staged_name is None:
        check(not entries, "staging folder holds %s after a failure before staging" % entries)
        return
    check(entries == [staged_name], "staging folder holds %s, expected [%r]" % (entries, staged_name))
    staged = (folder / staged_name).read_bytes()
    check(staged == served, "staged file (%d bytes) differs from the %d bytes served"
          % (len(staged), len(served)))


def check_marker(launched, places, target, staged_name):
    """The test setup ran from the staged file, or did not run at all."""
    if not launched:
        check(not places.marker.exists(), "the test setup ran")
        return
    give_up = time.monotonic() + LAUNCH_SECONDS
    while not places.marker.exists() and time.monotonic() < give_up:
        time.sleep(0.02)
    check(places.marker.exists(), "the test setup did not run within %d s" % LAUNCH_SECONDS)
    started_from = target.marker_names(places.marker.read_text(errors="replace").rstrip("\n"))
    expected = places.tmp_dir / "zefora-kurulum" / staged_name
    check(os.path.realpath(started_from) == os.path.realpath(expected),
          "the test setup ran from %s, expected %s" % (started_from, expected))


def check_requests(expected_paths, servers, log_offsets):
    """Each server named in `expected_paths` saw exactly those paths, and the
    manifest server every request with the program's user agent."""
    for name, paths in expected_paths.items():
        seen = [request["path"] for request in servers[name].requests_since(log_offsets[name])]
        check(seen == paths, "server %s saw %s, expected %s" % (name, seen, paths))
    for request in servers["main"].requests_since(log_offsets["main"]):
        check(request["user_agent"] == USER_AGENT,
              "user agent %r for %s" % (request["user_agent"], request["path"]))


def check_statuses(expect, lines):
    """No status line holds a control character; the expected statuses are
    shown in their order; the progress lines are as many as expected, end
    with the expected one, never go backwards and keep their total."""
    for line in lines:
        check(not TERMINAL_CONTROL.search(line), "status line %r holds a control character" % line)
    position = 0
    for wanted in expect.get("statuses", []):
        while position < len(lines) and not lines[position].endswith(wanted):
            position += 1
        check(position < len(lines), "status %r not shown (in this order) in %s" % (wanted, lines))
        position += 1
    progress = expect.get("progress")
    if progress is None:
        return
    progress_lines = [line for line in lines if target_base.PROGRESS_LINE.search(line)]
    check(progress_lines, "no progress line shown")
    check(progress["min_lines"] <= len(progress_lines) <= progress["max_lines"],
          "%d progress lines, expected %d to %d: %s"
          % (len(progress_lines), progress["min_lines"], progress["max_lines"], progress_lines))
    check(progress_lines[-1].endswith(progress["last"]),
          "last progress line %r, expected %r" % (progress_lines[-1], progress["last"]))
    figures = [target_base.PROGRESS_LINE.search(line).groups() for line in progress_lines]
    received = [float(figure[1]) for figure in figures]
    check(received == sorted(received), "received figures go backwards: %s" % progress_lines)
    check(len({figure[2] for figure in figures}) == 1, "the total changes: %s" % progress_lines)
