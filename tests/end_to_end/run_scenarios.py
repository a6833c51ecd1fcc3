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

Python standard library only.
"""

import argparse
import base64
import dataclasses
import importlib.util
import json
import os
import pathlib
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

import target_base

HERE = pathlib.Path(__file__).resolve().parent
SOURCE_ROOT = HERE.parent.parent
SERVER_SCRIPT = SOURCE_ROOT / "tests" / "support" / "https_server.py"
CERTIFICATE_SCRIPT = SOURCE_ROOT / "tests" / "support" / "make_test_certificates.sh"
MANIFEST_PATH = "/surum/latest.json"
SERVER_START_SECONDS = 20
# Another run of these tests (another build directory of the same preset)
# may hold the update port for a while; wait for it rather than fail at once.
BUSY_PORT_WAIT_SECONDS = 300


class ScenarioFailure(Exception):
    """One check of a scenario did not hold; the message says which."""


# ---------------------------------------------------------------------------
# The Linux target: the native program, a shell-script payload, notices on
# standard output (information) and standard error (errors).


class LinuxTarget(target_base.Target):
    name = "linux"
    CAPTION = "ZEFORA Kurulumu"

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

    def places(self, run_dir):
        tmp_dir = run_dir / "tmp"
        tmp_dir.mkdir(parents=True)
        return target_base.Places(tmp_dir=tmp_dir, marker=run_dir / "marker")

    def environment(self, places):
        env = {
            name: value
            for name, value in os.environ.items()
            # The program honours the usual proxy variables; loopback servers
            # must be reached directly.
            if name.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy")
        }
        env["TMPDIR"] = str(places.tmp_dir)
        env["SSL_CERT_FILE"] = str(self.certificates / "ca.pem")
        env.pop("SSL_CERT_DIR", None)
        env[target_base.MARKER_VARIABLE] = str(places.marker)
        env["LC_ALL"] = "C.UTF-8"
        return env

    def run(self, places, deadline_seconds):
        start = places.user.get("start")
        if start is not None:
            return self.run_started_oddly(start, places, deadline_seconds)
        cap = places.memory_cap_mib
        limit = (lambda: resource.setrlimit(resource.RLIMIT_AS, (cap << 20, cap << 20))
                 if cap else None)
        process = subprocess.Popen([self.options.program], env=self.environment(places),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, cwd=places.tmp_dir,
                                   preexec_fn=limit)
        out_reader = StreamReader(process.stdout)
        err_reader = StreamReader(process.stderr)
        give_up = time.monotonic() + deadline_seconds
        if places.user.get("close_during_download"):
            if err_reader.wait_for(PROGRESS_LINE, give_up):
                process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=max(0.0, give_up - time.monotonic()))
            exit_code = process.returncode
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            exit_code = None
        out = out_reader.finish()
        err = err_reader.finish()
        output = "--- stdout\n" + out + "--- stderr\n" + err
        if exit_code is None:
            return target_base.Observation(None, None, None, None, output)
        kind, text, status_lines = None, None, err.split("\n")
        info = self.notice(out)
        error = self.notice(err)
        if info is not None:
            kind, text = "info", info[0]
        elif error is not None:
            kind, text = "error", error[0]
            status_lines = err[: error[1]].split("\n")
        status_lines = [line for line in status_lines if line]
        return target_base.Observation(exit_code, kind, text, status_lines, output)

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
                raise ScenarioFailure("unknown way to start the program: %r" % start)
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

    def notice(self, stream):
        """(text, offset of the caption) of the last notice in `stream`, or None.

        A notice is the caption on a line of its own, then the text and a
        line end."""
        start = stream.rfind(self.CAPTION + "\n")
        if start < 0 or (start > 0 and stream[start - 1] != "\n"):
            return None
        text = stream[start + len(self.CAPTION) + 1 :]
        if text.endswith("\n"):
            text = text[:-1]
        return text, start


BUILT_IN_TARGETS = {"linux": LinuxTarget}


def known_target_names():
    """The targets --target can pick: the built-in ones and NAME_target.py files."""
    return set(BUILT_IN_TARGETS) | {path.name[: -len("_target.py")]
                                    for path in HERE.glob("*_target.py")}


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
        connected = connected or any(t.startswith("socket:") for t in descriptors.values())
        if connected:
            seen.update(target for number, target in descriptors.items() if number <= 2)
        time.sleep(0.005)
    return sorted(seen)


def load_target_class(name):
    if name in BUILT_IN_TARGETS:
        return BUILT_IN_TARGETS[name]
    path = HERE / (name + "_target.py")
    if not path.is_file():
        raise SystemExit("unknown target %r (no %s)" % (name, path))
    spec = importlib.util.spec_from_file_location(name + "_target", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.TARGET


def decode(data):
    if data is None:
        return ""
    if isinstance(data, str):
        return data
    return data.decode("utf-8", errors="replace")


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
            while not pattern.search(decode(bytes(self.data))):
                left = give_up - time.monotonic()
                if self.stream is None or left <= 0:
                    return False
                self.changed.wait(min(left, 0.5))
            return True

    def finish(self):
        self.thread.join(timeout=10)
        return decode(bytes(self.data))


# ---------------------------------------------------------------------------
# Servers


class Server:
    """One https_server.py process with its routes file, port file and log."""

    def __init__(self, name, work_dir, certificates, port=0, cert_name="server", plain=False):
        self.name = name
        self.routes = work_dir / ("routes-%s.json" % name)
        self.port_file = work_dir / ("port-%s" % name)
        self.log = work_dir / ("requests-%s.jsonl" % name)
        self.stderr_path = work_dir / ("server-%s.stderr" % name)
        self.requested_port = port
        self.certificates = certificates
        self.cert_name = cert_name
        self.plain = plain
        self.process = None
        self.port = None

    def start(self, deadline_seconds):
        write_json_atomically(self.routes, {"routes": {}})
        self.log.write_text("")
        give_up = time.monotonic() + BUSY_PORT_WAIT_SECONDS
        told = False
        while True:
            if self.try_start(deadline_seconds):
                return
            text = self.stderr_path.read_text(errors="replace")
            if "Address already in use" not in text or time.monotonic() > give_up:
                raise SystemExit("server %s did not start:\n%s" % (self.name, text))
            if not told:
                print("port %d is busy (another run?); waiting for it" % self.requested_port,
                      flush=True)
                told = True
            time.sleep(1)

    def try_start(self, deadline_seconds):
        self.port_file.unlink(missing_ok=True)
        command = [sys.executable, str(SERVER_SCRIPT), "--routes", str(self.routes),
                   "--port-file", str(self.port_file), "--port", str(self.requested_port),
                   "--bind", "127.0.0.1", "--log", str(self.log),
                   "--deadline", str(int(deadline_seconds))]
        if self.plain:
            command.append("--plain")
        else:
            command += ["--cert", str(self.certificates / (self.cert_name + ".pem")),
                        "--key", str(self.certificates / (self.cert_name + ".key"))]
        with open(self.stderr_path, "wb") as stderr:
            self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=stderr)
        give_up = time.monotonic() + SERVER_START_SECONDS
        while time.monotonic() < give_up:
            if self.port_file.exists():
                self.port = int(self.port_file.read_text().strip())
                return True
            if self.process.poll() is not None:
                self.process = None
                return False
            time.sleep(0.02)
        self.stop()
        raise SystemExit("server %s wrote no port within %d s" % (self.name, SERVER_START_SECONDS))

    def set_routes(self, routes):
        write_json_atomically(self.routes, {"routes": routes})

    def log_size(self):
        return self.log.stat().st_size

    def paths_since(self, offset):
        with open(self.log, "rb") as f:
            f.seek(offset)
            lines = f.read().decode("utf-8").splitlines()
        return [json.loads(line) for line in lines if line.strip()]

    def stop(self):
        if self.process is None:
            return
        self.process.terminate()
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process = None


def write_json_atomically(path, value):
    tmp = path.with_name(path.name + ".tmp")
    tmp.write_text(json.dumps(value, ensure_ascii=False, indent=1), encoding="utf-8")
    os.replace(tmp, path)


def closed_loopback_port():
    """A loopback port that nobody listens on: bound once, then released."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# ---------------------------------------------------------------------------
# Payloads, signatures and manifests


class Signer:
    """Signs files with the real minisign tool: the build's key and a second one."""

    def __init__(self, work_dir, public_key, secret_key):
        self.keys = {"build": secret_key}
        self.public_key = public_key
        other = work_dir / "keys"
        other.mkdir(exist_ok=True)
        if not (other / "other.key").exists():
            run_tool(["minisign", "-G", "-W", "-f", "-p", str(other / "other.pub"),
                      "-s", str(other / "other.key")])
        self.keys["other"] = other / "other.key"
        self.made = {}

    def sign(self, path, kind):
        """Writes and returns the signature file of `path` for a signature kind."""
        if (path, kind) in self.made:
            return self.made[(path, kind)]
        key = self.keys["other" if kind == "other_key" else "build"]
        signature = path.with_name(path.name + "." + kind + ".minisig")
        command = ["minisign", "-S", "-s", str(key), "-m", str(path), "-x", str(signature),
                   "-t", "end-to-end test setup"]
        if kind == "legacy":
            command.insert(2, "-l")
        run_tool(command)
        self.made[(path, kind)] = signature
        return signature


def run_tool(command, **kwargs):
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=120, **kwargs)
    if done.returncode != 0:
        raise ScenarioFailure("%s failed: %s" % (command[0], decode(done.stderr).strip()))
    return done


def fill(text, values):
    """Replaces each {name} of `values` in `text`; other braces stay."""
    return re.sub(r"\{([a-z_]+)\}", lambda m: values.get(m.group(1), m.group(0)), text)


def fill_all(value, values):
    if isinstance(value, str):
        return fill(value, values)
    if isinstance(value, list):
        return [fill_all(v, values) for v in value]
    if isinstance(value, dict):
        return {k: fill_all(v, values) for k, v in value.items()}
    return value


def merged(defaults, row):
    """The row over the table's defaults; the "manifest" and "setup" sections
    are merged field by field."""
    result = dict(defaults)
    for key, value in row.items():
        if key in ("manifest", "setup") and key in defaults:
            section = dict(defaults[key])
            section.update(value)
            result[key] = section
        else:
            result[key] = value
    return result


class Expectation(dict):
    """A row's expected results. It remembers which fields the checks read, so
    that a field no check reads (a misspelt name, say) fails the scenario
    instead of passing unchecked."""

    def __init__(self, fields):
        super().__init__(fields)
        self.read = set()

    def __getitem__(self, key):
        self.read.add(key)
        return super().__getitem__(key)

    def get(self, key, default=None):
        self.read.add(key)
        return super().get(key, default)

    def unread(self):
        return sorted(set(self) - self.read)


@dataclasses.dataclass
class Prepared:
    """One scenario made concrete: what each server answers and what to expect."""

    name: str
    routes: dict
    served: bytes  # the bytes of the payload route, as served
    expect: dict
    values: dict
    deadline_seconds: float
    user: dict
    memory_cap_mib: object = None


class Preparer:
    def __init__(self, options, target, work_dir, signer, values):
        self.options = options
        self.target = target
        self.dir = work_dir / "files"
        self.dir.mkdir(exist_ok=True)
        self.signer = signer
        self.values = values
        self.payloads = {}

    def payload(self, size):
        """The test setup payload padded to `size` bytes, written once per size."""
        if size not in self.payloads:
            program = self.target.setup_payload()
            if size is not None and size > len(program):
                program += bytes((i * 7 + 3) % 251 for i in range(251)) * (
                    (size - len(program)) // 251 + 1)
                program = program[:size]
            path = self.dir / ("payload-%s" % (size or "plain"))
            path.write_bytes(program)
            self.payloads[size] = path
        return self.payloads[size]

    def prepare(self, row, table):
        values = dict(self.values)
        version = row.get("version")
        values["version"] = version if version is not None else "bilinmiyor"
        for name, text in table.get("texts", {}).items():
            values[name] = fill(text, values)
        setup = fill_all(row["setup"], values)
        values["setup_url"] = setup["url"]

        payload = self.payload(setup.get("payload_size"))
        kind = setup.get("signature", "good")
        signature = self.signer.sign(payload, kind)
        served = payload.read_bytes()
        served_path = payload
        if kind == "tampered":
            served = served[:-1] + bytes([served[-1] ^ 0x01])
            served_path = self.dir / ("%s.served" % row["name"])
            served_path.write_bytes(served)

        routes = {}
        for path, route in setup["routes"].items():
            route = dict(route)
            if route.pop("body", None) == "payload":
                route["body_file"] = str(served_path)
            routes[path] = route
        manifest_route = dict(row["manifest"].get("route", {}))
        manifest_route["body_file"] = str(self.manifest(row, values, signature))
        routes[MANIFEST_PATH] = manifest_route

        # A target whose platform gives another result for the same cause
        # names it in "expect_on" (with a "reason"); the product is the same.
        expect = dict(row["expect"])
        expect.update({key: value
                       for key, value in row.get("expect_on", {}).get(self.target.name, {}).items()
                       if key != "reason"})
        return Prepared(name=row["name"], routes=routes, served=served,
                        expect=Expectation(fill_all(expect, values)), values=values,
                        deadline_seconds=float(row["deadline_seconds"]),
                        user=row.get("user", {}), memory_cap_mib=row.get("memory_cap_mib"))

    def manifest(self, row, values, signature):
        """Writes the row's manifest body and returns its path."""
        spec = row["manifest"]
        path = self.dir / ("%s.manifest" % row["name"])
        if "raw" in spec:
            body = fill(spec["raw"], values).encode("utf-8")
        else:
            body = self.template_manifest(row, spec, values, signature, path)
        if "numbers_mib" in spec:
            # A last member of that many MiB of small numbers, which the
            # setup never reads.
            count = spec["numbers_mib"] << 19
            body = body.rstrip()[:-1] + b',"history":[' + b"0," * count + b"0]}\n"
        if spec.get("bom"):
            body = b"\xef\xbb\xbf" + body
        path.write_bytes(body)
        return path

    def template_manifest(self, row, spec, values, signature, path):
        version = row.get("version")
        omit = spec.get("omit", [])
        plain = version is not None and not omit and "signature_field" not in spec and \
            "signature_field_repeat" not in spec
        if plain and self.options.release_tool and row["setup"].get("signature") == "good":
            # The publishers' tool writes the manifests it can; it refuses
            # anything the setup would refuse, so only well-formed ones.
            made = path.with_name(path.name + ".made")
            run_tool([self.options.release_tool, "make", "--version", version,
                      "--url", values["setup_url"], "--minisig", str(signature),
                      "--output", str(made)])
            return made.read_bytes()
        entry = {}
        if "url" not in omit:
            entry["url"] = values["setup_url"]
        if "signature" not in omit:
            entry["signature"] = spec.get("signature_field") or base64.b64encode(
                signature.read_bytes()).decode("ascii")
        if "signature_field_repeat" in spec:
            text, mib = spec["signature_field_repeat"]
            entry["signature"] = text * ((mib << 20) // len(text))
        document = {"platforms": {"windows-x86_64": entry}}
        if version is not None:
            document = {"version": version, **document}
        return (json.dumps(document, ensure_ascii=False, indent=2) + "\n").encode("utf-8")


# ---------------------------------------------------------------------------
# Checks


PROGRESS_LINE = re.compile(r"ZEFORA (.*) indiriliyor…  (\d+\.\d) / (\d+\.\d) MB")
# What must never reach a terminal raw: C0 (a status line has no line breaks
# of its own), DEL, C1 and the bidirectional overrides and isolates.
TERMINAL_CONTROL = re.compile("[\x00-\x1f\x7f-\x9f\u202a-\u202e\u2066-\u2069]")


def check(condition, message):
    if not condition:
        raise ScenarioFailure(message)


def check_observation(prepared, observation, places, target, servers, log_offsets):
    expect = prepared.expect
    check(observation.exit_code is not None,
          "killed after %g s without ending" % prepared.deadline_seconds)
    # "or_text": texts that a platform gives for the same cause in a way it
    # does not settle from run to run (named with a reason in expect_on).
    texts = [expect["text"]] + expect.get("or_text", [])
    check(observation.notice_kind == expect["notice"] and observation.notice_text in texts,
          "notice %s %r, expected %s %r" % (observation.notice_kind, observation.notice_text,
                                            expect["notice"], " or ".join(map(repr, texts))))
    check(observation.exit_code == expect["exit_code"],
          "exit code %s, expected %s" % (observation.exit_code, expect["exit_code"]))
    check_staging(expect["staged"], prepared.served, places)
    check_marker(expect["launched"], places, target, expect["staged"])
    for name, paths in expect.get("requests", {}).items():
        seen = [entry["path"] for entry in servers[name].paths_since(log_offsets[name])]
        check(seen == paths, "server %s saw %s, expected %s" % (name, seen, paths))
    for entry in servers["main"].paths_since(log_offsets["main"]):
        check(entry["user_agent"] == "ZEFORA-Kurulum/1.0.0",
              "user agent %r for %s" % (entry["user_agent"], entry["path"]))
    if observation.status_lines is not None:
        check_statuses(expect, observation.status_lines)
    else:
        # This target cannot see the status lines.
        expect.read |= {"statuses", "progress"}
    if "standard_descriptors" in expect:
        check(observation.standard_descriptors == expect["standard_descriptors"],
              "standard descriptors open on %s, expected %s"
              % (observation.standard_descriptors, expect["standard_descriptors"]))
    check(not expect.unread(), "expect fields that no check reads: %s" % expect.unread())


def check_staging(staged_name, served, places):
    outside = sorted(p.name for p in places.tmp_dir.iterdir() if p.name != "zefora-kurulum")
    check(not outside, "written beside the staging folder: %s" % outside)
    folder = places.tmp_dir / "zefora-kurulum"
    entries = sorted(p.name for p in folder.iterdir()) if folder.is_dir() else []
    if staged_name is None:
        check(not entries, "staging folder holds %s after a failure before staging" % entries)
        return
    check(entries == [staged_name], "staging folder holds %s, expected [%r]" % (entries, staged_name))
    staged = (folder / staged_name).read_bytes()
    check(staged == served, "staged file (%d bytes) differs from the %d bytes served"
          % (len(staged), len(served)))


def check_marker(launched, places, target, staged_name):
    if not launched:
        check(not places.marker.exists(), "the test setup ran")
        return
    # The setup is started and not waited for, so it may still be starting.
    give_up = time.monotonic() + 20
    while not places.marker.exists() and time.monotonic() < give_up:
        time.sleep(0.02)
    check(places.marker.exists(), "the test setup did not run within 20 s")
    started_from = target.marker_names(places.marker.read_text(errors="replace").rstrip("\n"))
    expected = places.tmp_dir / "zefora-kurulum" / staged_name
    check(os.path.realpath(started_from) == os.path.realpath(expected),
          "the test setup ran from %s, expected %s" % (started_from, expected))


def check_statuses(expect, lines):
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
    shown = [line for line in lines if PROGRESS_LINE.search(line)]
    check(shown, "no progress line shown")
    check(progress["min_lines"] <= len(shown) <= progress["max_lines"],
          "%d progress lines, expected %d to %d: %s"
          % (len(shown), progress["min_lines"], progress["max_lines"], shown))
    check(shown[-1].endswith(progress["last"]),
          "last progress line %r, expected %r" % (shown[-1], progress["last"]))
    figures = [PROGRESS_LINE.search(line).groups() for line in shown]
    received = [float(f[1]) for f in figures]
    check(received == sorted(received), "received figures go backwards: %s" % shown)
    check(len({f[2] for f in figures}) == 1, "the total changes: %s" % shown)


# ---------------------------------------------------------------------------


def parse_options(argv):
    first = argparse.ArgumentParser(add_help=False)
    first.add_argument("--target", default="linux")
    known, _ = first.parse_known_args(argv)
    target_class = load_target_class(known.target)

    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--target", default="linux",
                        help="linux, or NAME for NAME_target.py beside this script")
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
    parser.add_argument("--no-memory-caps", action="store_true",
                        help="the program cannot run with its address space capped (a sanitizer "
                             "build): scenarios with memory_cap_mib are left out")
    target_class.add_arguments(parser)
    options = parser.parse_args(argv)
    # Runs start in their own folders, so every path given must stay valid there.
    for name in ("program", "public_key", "secret_key", "release_tool", "scenarios"):
        if getattr(options, name):
            setattr(options, name, os.path.abspath(getattr(options, name)))
    return options, target_class


def main(argv):
    options, target_class = parse_options(argv)
    table = json.loads(pathlib.Path(options.scenarios).read_text(encoding="utf-8"))
    rows = [merged(table["defaults"], row) for row in table["scenarios"]]
    unknown = set(options.only) - {row["name"] for row in rows}
    if unknown:
        raise SystemExit("no such scenario: %s" % ", ".join(sorted(unknown)))
    known = known_target_names()
    for row in rows:
        named = set(row.get("targets", [])) | set(row.get("expect_on", {}))
        if named - known:
            raise SystemExit("scenario %s names unknown targets %s (known: %s)"
                             % (row["name"], sorted(named - known), sorted(known)))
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

    work_dir = pathlib.Path(options.work_dir or pathlib.Path(options.program).parent / "e2e-work")
    work_dir = work_dir.resolve()
    work_dir.mkdir(parents=True, exist_ok=True)
    for stale in ("files", "runs"):
        shutil.rmtree(work_dir / stale, ignore_errors=True)
    certificates = work_dir / "certificates"
    subprocess.run(["bash", str(CERTIFICATE_SCRIPT), str(certificates)], check=True, timeout=120)

    total_budget = sum(row["deadline_seconds"] for row in rows) + BUSY_PORT_WAIT_SECONDS + 120
    target = target_class(options, work_dir)
    servers = {
        "main": Server("main", work_dir, certificates, port=options.port),
        "other_ca": Server("other_ca", work_dir, certificates, cert_name="other-server"),
        "plain": Server("plain", work_dir, certificates, plain=True),
    }
    passed = failed = 0
    try:
        for server in servers.values():
            server.start(total_budget)
        target.prepare(certificates)
        values = {
            "port": str(servers["main"].port),
            "other_ca_port": str(servers["other_ca"].port),
            "plain_port": str(servers["plain"].port),
            "closed_port": str(closed_loopback_port()),
        }
        signer = Signer(work_dir, pathlib.Path(options.public_key), pathlib.Path(options.secret_key))
        preparer = Preparer(options, target, work_dir, signer, values)
        for row in rows:
            ok, reason = run_scenario(row, table, preparer, target, servers, work_dir)
            if ok:
                passed += 1
                print("PASS %s" % row["name"], flush=True)
            else:
                failed += 1
                print("FAIL %s: %s" % (row["name"], reason), flush=True)
    finally:
        for server in servers.values():
            server.stop()
        target.close()
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


def run_scenario(row, table, preparer, target, servers, work_dir):
    run_dir = work_dir / "runs" / row["name"]
    observation = None
    try:
        prepared = preparer.prepare(row, table)
        for server in servers.values():
            server.set_routes(prepared.routes)
        offsets = {name: server.log_size() for name, server in servers.items()}
        run_dir.mkdir(parents=True)
        places = target.places(run_dir)
        places.user = prepared.user
        places.memory_cap_mib = prepared.memory_cap_mib
        observation = target.run(places, prepared.deadline_seconds)
        (run_dir / "output.txt").write_text(observation.output, encoding="utf-8")
        check_observation(prepared, observation, places, target, servers, offsets)
        return True, ""
    except ScenarioFailure as failure:
        reason = str(failure)
        if observation is not None:
            reason += " (output in %s)" % (run_dir / "output.txt")
        return False, reason


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
