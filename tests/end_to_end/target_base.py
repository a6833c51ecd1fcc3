"""The parts of an end-to-end run that depend on the system the setup runs on.

The scenario driver (run_scenarios.py) prepares servers, payloads and
manifests, runs each scenario through a Target and checks what it observed.
A target says how the program is started, what the test setup payload is,
where the program's temporary directory lies and how the notice and the
exit code are seen. Each target is one small class in a file of its own
(linux_target.py, windows_target.py); `--target NAME` picks it by its name.

Python standard library only.
"""

import dataclasses
import pathlib
import re
from typing import Optional

# The caption of the window and of every notice.
CAPTION = "ZEFORA Kurulumu"
# The environment variable through which the test setup payload learns where
# to write its marker (the Windows test setup program reads it too).
MARKER_VARIABLE = "ZEFORA_TEST_SETUP_MARKER"
# A status line of the download, with the version, the megabytes received and
# the total.
PROGRESS_LINE = re.compile(r"ZEFORA (.*) indiriliyor…  (\d+\.\d) / (\d+\.\d) MB")


class ScenarioFailure(Exception):
    """One check of a scenario did not hold, or the scenario could not be
    run as its row asks; the message says which."""


@dataclasses.dataclass
class Places:
    """Where one scenario's run keeps its files, as paths of this machine."""

    tmp_dir: pathlib.Path  # the program's temporary directory (staging goes below it)
    marker: pathlib.Path  # written by the test setup payload when it runs
    # What the user does during the run, from the scenario's "user" field
    # (for instance {"close_during_download": true}); targets that cannot act
    # as a user leave such scenarios out through their "targets" field.
    user: dict = dataclasses.field(default_factory=dict)
    # The scenario's "memory_cap_mib": the largest address space of the
    # program in MiB, for targets that can set one (None: no cap).
    memory_cap_mib: Optional[int] = None
    # Whether tmp_dir is a mount of the run's own, which release() takes away.
    mounted: bool = False
    # Files the driver put into the staging folder before the run (name:
    # bytes), which must lie there unchanged afterwards.
    left_alone: dict = dataclasses.field(default_factory=dict)


@dataclasses.dataclass
class Observation:
    """What one run of the program showed."""

    exit_code: Optional[int]  # None when the run was killed at its deadline
    notice_kind: Optional[str]  # "error", "info", or None when no notice was seen
    notice_text: Optional[str]
    # Every status line shown, in order; None when the target cannot see them.
    status_lines: Optional[list]
    output: str = ""  # what was captured, for failure reports
    # What the program's descriptors 0, 1 and 2 were seen open on while it ran,
    # when the target watched them.
    standard_descriptors: Optional[list] = None
    # The most memory the program held at once (its peak resident size), in
    # KiB, when the target measured it.
    peak_memory_kib: Optional[int] = None


class Target:
    """One system the setup runs on. Subclasses fill in every method."""

    name = "?"
    # Names of the forms this target comes in (a platform under another
    # emulator, say), each of which a row's "expect_on" may name too.
    variants = ()

    def variant(self):
        """The form this run is of (one of `variants`), or None."""
        return None

    @classmethod
    def add_arguments(cls, parser):
        """Adds the target's own command-line options to the driver's parser."""

    def __init__(self, options, work_dir: pathlib.Path):
        self.options = options
        self.work_dir = work_dir

    def prepare(self, certificates: pathlib.Path):
        """One-time preparation before the first scenario (trust, prefixes...).

        `certificates` holds the files of make_test_certificates.sh."""

    def setup_payload(self) -> bytes:
        """The test setup program. When started it writes the path it was
        started from, followed by a line feed, into the file named by the
        MARKER_VARIABLE environment variable, and ends. Bytes may be appended
        after it (to make large setups) without changing what it does."""
        raise NotImplementedError

    def other_program(self) -> bytes:
        """A program that, when started, writes "impostor" into the file named
        by the MARKER_VARIABLE environment variable, and ends."""
        raise NotImplementedError

    def as_the_shell_expands(self, name: str) -> str:
        """`name` with the environment variables in it (%NAME%) replaced as
        the shell that starts the setup on this system would replace them."""
        return name

    def places(self, run_dir: pathlib.Path) -> Places:
        """Creates and returns a fresh temporary directory and marker path
        for one scenario below `run_dir`."""
        raise NotImplementedError

    def run(self, places: Places, deadline_seconds: float) -> Observation:
        """Runs the program once with the places' temporary directory and
        marker, killing it when the deadline passes. With places.user
        {"close_during_download": true} the user's close request (the
        window's close on Windows, SIGTERM on Linux) is sent once the
        download has shown its first progress."""
        raise NotImplementedError

    def mount_noexec_tmp(self, places: Places):
        """Puts a file system of the run's own on places.tmp_dir, one from
        which no program may be started (the scenario's "tmp_noexec");
        release() takes it away."""
        raise ScenarioFailure("the %s target cannot give a run a noexec temporary directory"
                              % self.name)

    def remade_after(self, reason: str, certificates: pathlib.Path) -> bool:
        """Whether a failed run's `reason` shows the target's environment, not
        the program, broken; if so, makes that environment afresh. Once per
        driver run at most, so that a program that breaks it still fails."""
        return False

    def release(self, places: Places):
        """Takes away what a run set up on this machine beyond its files, once
        its checks are done, whether they held or not."""

    @classmethod
    def release_earlier_runs(cls, runs_dir: pathlib.Path):
        """Takes away what the runs below `runs_dir` of a driver that was
        killed left set up, before the folder is emptied."""

    def marker_names(self, marker_text: str) -> pathlib.Path:
        """The path of this machine that the payload's marker text names."""
        return pathlib.Path(marker_text)

    def close(self):
        """Releases what prepare() set up. Called even when scenarios failed."""
