"""The Linux target: the native program, a shell-script payload, notices on
standard output (information) and standard error (errors), the status lines
on standard error.

Python standard library only.
"""

import os
import pathlib
import re
import resource
import signal
import subprocess
import threading
import time

import loopback
import target_base


class LinuxTarget(target_base.Target):
    name = "linux"

    def __init__(self, options, work_dir):
        super().__init__(options, work_dir)
        self.certificates = None

    def prepare(self, certificates):
        self.certificates = certificates

    def setup_payload(self):
        marker = "$" + target_base.MARKER_VARIABLE
        return (
            "#!/bin/sh\n"
            "# Test setup: records the file it was started from, then ends. It is\n"
            "# started through a descriptor, so $0 is /proc/self/fd/N.\n"
            f"printf '%s\\n' \"$(readlink -f \"$0\")\" > \"{marker}.tmp\"\n"
            f"mv \"{marker}.tmp\" \"{marker}\"\n"
            "exit 0\n"
        ).encode()

    def other_program(self):
        marker = "$" + target_base.MARKER_VARIABLE
        return (
            "#!/bin/sh\n"
            f"printf 'impostor\\n' > \"{marker}.tmp\"\n"
            f"mv \"{marker}.tmp\" \"{marker}\"\n"
        ).encode()

    def places(self, run_dir):
        tmp_dir = run_dir / "tmp"
        tmp_dir.mkdir(parents=True)
        return target_base.Places(tmp_dir=tmp_dir, marker=run_dir / "marker")

    def mount_noexec_tmp(self, places):
        # The test command runs as root, which mounting needs.
        mounted = subprocess.run(
            ["mount", "-t", "tmpfs", "-o", "noexec,nosuid,nodev,mode=0700,size=16m",
             "zefora-e2e-noexec", str(places.tmp_dir)],
            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30)
        if mounted.returncode != 0:
            raise target_base.ScenarioFailure("could not mount a noexec tmpfs on %s: %s"
                                              % (places.tmp_dir, mounted.stderr.strip()))
        places.mounted = True

    def release(self, places):
        if places.mounted:
            places.mounted = False
            unmount(places.tmp_dir)

    @classmethod
    def release_earlier_runs(cls, runs_dir):
        for mount_point in mount_points_below(runs_dir):
            unmount(mount_point)

    def environment(self, places):
        # The program honours the usual proxy variables; loopback servers
        # must be reached directly.
        environment = loopback.loopback_environment(trusted_ca=self.certificates / "ca.pem")
        environment["TMPDIR"] = str(places.tmp_dir)
        environment[target_base.MARKER_VARIABLE] = str(places.marker)
        environment["LC_ALL"] = "C.UTF-8"
        return environment

    def run(self, places, deadline_seconds):
        start = places.user.get("start")
        if start is not None:
            return self.run_started_oddly(start, places, deadline_seconds)
        memory_cap_mib = places.memory_cap_mib
        cap_address_space = (
            lambda: resource.setrlimit(resource.RLIMIT_AS,
                                       (memory_cap_mib << 20, memory_cap_mib << 20))
            if memory_cap_mib else None)
        process = subprocess.Popen([self.options.program], env=self.environment(places),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, cwd=places.tmp_dir,
                                   preexec_fn=cap_address_space)
        stdout_reader = StreamReader(process.stdout)
        stderr_reader = StreamReader(process.stderr)
        give_up = time.monotonic() + deadline_seconds
        if places.user.get("close_during_download"):
            if stderr_reader.wait_for(target_base.PROGRESS_LINE, give_up):
                process.send_signal(signal.SIGTERM)
        ended = wait_measured(process, give_up)
        exit_code, peak_memory_kib = ended if ended is not None else (None, None)
        if ended is None:
            process.kill()
            process.wait()
        stdout_text = stdout_reader.finish()
        stderr_text = stderr_reader.finish()
        output = "--- stdout\n" + stdout_text + "--- stderr\n" + stderr_text
        if exit_code is None:
            return target_base.Observation(None, None, None, None, output)
        notice_kind, notice_text, status_lines = None, None, stderr_text.split("\n")
        info_notice = last_notice(stdout_text)
        error_notice = last_notice(stderr_text)
        if info_notice is not None:
            notice_kind, notice_text = "info", info_notice[0]
        elif error_notice is not None:
            notice_kind, notice_text = "error", error_notice[0]
            status_lines = stderr_text[: error_notice[1]].split("\n")
        status_lines = [line for line in status_lines if line]
        return target_base.Observation(exit_code, notice_kind, notice_text, status_lines, output,
                                       peak_memory_kib=peak_memory_kib)

    def run_started_oddly(self, start, places, deadline_seconds):
        """Runs the program with standard descriptors nobody reads: all three
        closed ("descriptors_closed"), or standard output and error a pipe
        whose reader has gone ("output_to_a_gone_reader"). Nothing it shows
        can be seen; the exit code, the staging folder and the launch can."""
        command = [self.options.program]
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            if start == "descriptors_closed":
                command = ["/bin/sh", "-c", 'exec "$0" <&- >&- 2>&-', self.options.program]
            elif start != "output_to_a_gone_reader":
                raise target_base.ScenarioFailure("unknown way to start the program: %r" % start)
            # subprocess gives the child the default SIGPIPE disposition back,
            # as a shell would.
            process = subprocess.Popen(command, env=self.environment(places),
                                       stdin=subprocess.DEVNULL, stdout=write_end,
                                       stderr=write_end, cwd=places.tmp_dir)
        finally:
            os.close(write_end)
        seen = watch_standard_descriptors(process, time.monotonic() + deadline_seconds)
        if process.returncode is None:
            process.kill()
            process.wait()
            exit_code = None
        else:
            # A run ended by a signal shows as a shell shows it (141 for SIGPIPE).
            exit_code = process.returncode
            if exit_code < 0:
                exit_code = 128 - exit_code
        return target_base.Observation(
            exit_code, None, None, None,
            "(started with %s: no output to see)\nstandard descriptors: %s\n" % (start, seen),
            standard_descriptors=seen)


def mount_points_below(folder):
    """The mount points of this process's view below `folder`, deepest first."""
    folder = os.path.realpath(folder)
    found = []
    with open("/proc/self/mountinfo", encoding="utf-8", errors="surrogateescape") as table:
        for line in table:
            # Field 5 is the mount point, with blanks and the like as \ooo.
            point = re.sub(r"\\([0-7]{3})", lambda code: chr(int(code.group(1), 8)),
                           line.split(" ")[4])
            if point.startswith(folder + "/"):
                found.append(point)
    return sorted(found, key=len, reverse=True)


def unmount(mount_point):
    """Unmounts `mount_point`; when it is busy, detaches it all the same and
    fails the run."""
    unmounted = subprocess.run(["umount", str(mount_point)], stdin=subprocess.DEVNULL,
                               capture_output=True, text=True, timeout=30)
    if unmounted.returncode != 0:
        subprocess.run(["umount", "--lazy", str(mount_point)], stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=30)
        raise target_base.ScenarioFailure("could not unmount %s: %s"
                                          % (mount_point, unmounted.stderr.strip()))


def wait_measured(process, give_up):
    """(exit code, peak resident size in KiB) of `process` once it has ended,
    or None when `give_up` (a monotonic time) passes first. Polls, since only
    a wait of our own gives the child's resource use."""
    while True:
        pid, status, usage = os.wait4(process.pid, os.WNOHANG)
        if pid == process.pid:
            process.returncode = os.waitstatus_to_exitcode(status)
            return process.returncode, usage.ru_maxrss
        if time.monotonic() >= give_up:
            return None
        time.sleep(0.01)


def last_notice(stream_text):
    """(text, offset of the caption) of the last notice in `stream_text`, or
    None. A notice is the caption on a line of its own, then the text and a
    line end."""
    start = stream_text.rfind(target_base.CAPTION + "\n")
    if start < 0 or (start > 0 and stream_text[start - 1] != "\n"):
        return None
    text = stream_text[start + len(target_base.CAPTION) + 1 :]
    if text.endswith("\n"):
        text = text[:-1]
    return text, start


def open_descriptors(pid):
    """{descriptor: link target} of a running process; empty once it is gone."""
    folder = pathlib.Path("/proc/%d/fd" % pid)
    found = {}
    try:
        for entry in folder.iterdir():
            try:
                found[int(entry.name)] = os.readlink(entry)
            except OSError:
                pass
    except OSError:
        pass
    return found


def watch_standard_descriptors(process, give_up):
    """What descriptors 0, 1 and 2 of `process` are open on from its first
    connection (before that, the dynamic loader may use them for a moment) until
    it ends or `give_up` (a monotonic time) passes, sampled every few
    milliseconds: the sorted link targets seen ("socket:[…]" for a socket). A
    descriptor that is not open is not counted."""
    seen = set()
    connected = False
    while process.poll() is None and time.monotonic() < give_up:
        descriptors = open_descriptors(process.pid)
        connected = connected or any(target.startswith("socket:")
                                     for target in descriptors.values())
        if connected:
            seen.update(target for number, target in descriptors.items() if number <= 2)
        time.sleep(0.005)
    return sorted(seen)


class StreamReader:
    """Collects a child's output stream on a thread of its own, so that the
    driver can wait for a line while the child runs."""

    def __init__(self, stream):
        self.stream = stream
        self.data = bytearray()
        self.changed = threading.Condition()
        self.thread = threading.Thread(target=self.collect, daemon=True)
        self.thread.start()

    def collect(self):
        while True:
            chunk = self.stream.read1(65536)
            with self.changed:
                if not chunk:
                    self.changed.notify_all()
                    self.stream = None
                    return
                self.data += chunk
                self.changed.notify_all()

    def wait_for(self, pattern, give_up):
        """True once `pattern` matches the text so far; False at the end of
        the stream or when `give_up` (a monotonic time) passes."""
        with self.changed:
            while not pattern.search(loopback.decode_output(bytes(self.data))):
                left = give_up - time.monotonic()
                if self.stream is None or left <= 0:
                    return False
                self.changed.wait(min(left, 0.5))
            return True

    def finish(self):
        self.thread.join(timeout=10)
        return loopback.decode_output(bytes(self.data))
