"""The Linux target: the native program, a shell-script payload, notices on
standard output (information) and standard error (errors), the status lines
on standard error.

Python standard library only.
"""

import os
import pathlib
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
        try:
            process.wait(timeout=max(0.0, give_up - time.monotonic()))
            exit_code = process.returncode
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            exit_code = None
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
        return target_base.Observation(exit_code, notice_kind, notice_text, status_lines, output)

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
