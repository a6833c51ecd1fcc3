#!/usr/bin/env python3
"""The processes a test starts around the program on this machine: their
environment, their output, their ending, and the loopback servers of
https_server.py.

As a module: HttpsServer, decode_output, loopback_environment, stop_process,
run_command, enter_own_network and a few smaller helpers. As a command, for the shell scripts:

    loopback.py run [--trust CA.pem] -- COMMAND...
        runs COMMAND in the loopback environment (no proxy; with --trust,
        OpenSSL trusts that CA alone)
    loopback.py serve --name NAME --work-dir DIR --routes FILE
                      [--certificate DIR/NAME | --plain] [--port N] [--log FILE]
                      [--port-variable VARIABLE] [--deadline SECONDS]
                      [--trust CA.pem] -- COMMAND...
        runs COMMAND the same way while one https_server.py serves FILE's
        routes on 127.0.0.1 (NAME.pem and NAME.key of --certificate), with the
        server's port in VARIABLE; stops the server when COMMAND has ended
    loopback.py requested LOG
        prints the path of every request in a server's log, one a line

Each ends with COMMAND's exit code (128 + N for a COMMAND ended by signal N).

Python standard library only.
"""

import argparse
import ctypes
import fcntl
import json
import os
import pathlib
import signal
import socket
import struct
import subprocess
import sys
import time

import https_server

SERVER_SCRIPT = pathlib.Path(__file__).resolve().parent / "https_server.py"
# The variables through which the usual HTTP clients find a proxy; a child
# that must reach the loopback servers directly gets none of them.
PROXY_VARIABLES = ("http_proxy", "https_proxy", "all_proxy", "no_proxy")
SERVER_START_SECONDS = 20
# Another test run (another build tree of the same preset) may hold a fixed
# port for a while; a server waits for it rather than fail at once.
BUSY_PORT_WAIT_SECONDS = 300
# From <sched.h> and <linux/sockios.h>, <net/if.h>: a new network namespace,
# and reading and setting an interface's flags through a struct ifreq (its
# name, then the flags, in 40 bytes).
CLONE_NEWNET = 0x40000000
SIOCGIFFLAGS = 0x8913
SIOCSIFFLAGS = 0x8914
IFF_UP = 0x1
IFREQ = struct.Struct("16sh22x")


def decode_output(data):
    """A child's output as text: bytes read as UTF-8 (what is not UTF-8
    replaced), text as it is, nothing as ""."""
    if data is None:
        return ""
    if isinstance(data, str):
        return data
    return data.decode("utf-8", errors="replace")


def loopback_environment(trusted_ca=None, base=None):
    """A copy of `base` (default: this process's environment) without the
    proxy variables, in either case; with `trusted_ca`, a CA file that OpenSSL
    then trusts alone (SSL_CERT_FILE set, SSL_CERT_DIR dropped)."""
    environment = {name: value for name, value in (os.environ if base is None else base).items()
                   if name.lower() not in PROXY_VARIABLES}
    if trusted_ca is not None:
        environment["SSL_CERT_FILE"] = str(trusted_ca)
        environment.pop("SSL_CERT_DIR", None)
    return environment


def stop_process(process, group=False):
    """Stops a process this test started and waits for it: SIGTERM, SIGKILL
    after 10 s. With `group`, SIGTERM goes to the whole process group that
    it leads (start_new_session=True)."""
    if process.poll() is not None:
        return
    if group:
        try:
            os.killpg(process.pid, signal.SIGTERM)
        except OSError:
            process.terminate()
    else:
        process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def exit_on_sigterm():
    """From now on a SIGTERM to this process ends it as SystemExit (143), so
    that its `finally` blocks still stop what it started."""
    signal.signal(signal.SIGTERM, lambda number, _frame: sys.exit(128 + number))


def run_command(command, environment):
    """Runs `command` to its end and gives its exit code as a shell does.
    SIGTERM and SIGHUP to this process are passed on to it; SIGINT from the
    terminal reaches it directly, so this process only waits on."""
    process = subprocess.Popen(command, env=environment)

    def pass_on(number, _frame):
        process.send_signal(number)

    earlier = {number: signal.signal(number, pass_on)
               for number in (signal.SIGTERM, signal.SIGHUP)}
    earlier[signal.SIGINT] = signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        code = process.wait()
    finally:
        for number, handler in earlier.items():
            signal.signal(number, handler)
    return 128 - code if code < 0 else code


def write_json_atomically(path, value):
    """Writes `value` as JSON under another name and renames it into place,
    so that a server reading `path` never sees half of it."""
    https_server.write_file_atomically(
        path, json.dumps(value, ensure_ascii=False, indent=1).encode("utf-8"))


def closed_loopback_port():
    """A loopback port that nobody listens on: bound once, then released."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe_socket:
        probe_socket.bind(("127.0.0.1", 0))
        return probe_socket.getsockname()[1]


def enter_own_network():
    """Moves this process into a network namespace of its own, where only
    loopback is there, and up; what it starts from then on lives there too.
    Its servers can then take any port, the fixed one of a build too, beside
    other runs that do the same, and nothing it starts reaches beyond this
    machine. Call it before any thread is started. Needs root (CAP_SYS_ADMIN);
    without it the test run ends with the reason."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        number = ctypes.get_errno()
        raise SystemExit("cannot have a network of its own (unshare: %s); it needs root"
                         % os.strerror(number))
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as control:
        name, flags = IFREQ.unpack(fcntl.ioctl(control, SIOCGIFFLAGS, IFREQ.pack(b"lo", 0)))
        fcntl.ioctl(control, SIOCSIFFLAGS, IFREQ.pack(name, flags | IFF_UP))


def read_requests(log, offset=0):
    """The requests of a server's log from byte `offset` on, as the dicts the
    server wrote (path, method, user_agent, headers)."""
    with open(log, "rb") as log_file:
        log_file.seek(offset)
        lines = log_file.read().decode("utf-8").splitlines()
    return [json.loads(line) for line in lines if line.strip()]


class HttpsServer:
    """One https_server.py process on 127.0.0.1, serving the routes of a file
    that the caller writes (it is read again on every request). Its port file
    and its standard error go into `work_dir`, named after `name`."""

    def __init__(self, name, work_dir, routes, certificate=None, port=0, log=None):
        """`certificate`: the path of NAME.pem and NAME.key without the
        suffix, or None for plain http. `port` 0 takes any free port. `log`:
        the request log, emptied by start()."""
        self.name = name
        self.routes = pathlib.Path(routes)
        self.certificate = certificate
        self.requested_port = port
        self.log = None if log is None else pathlib.Path(log)
        self.port_file = pathlib.Path(work_dir) / ("port-%s" % name)
        self.stderr_path = pathlib.Path(work_dir) / ("server-%s.stderr" % name)
        self.process = None
        self.port = None

    def start(self, deadline_seconds):
        """Starts the server and waits until it listens; it ends by itself
        after `deadline_seconds`. While another process holds a fixed port it
        waits for it, up to BUSY_PORT_WAIT_SECONDS. Any other failure to start
        ends the test run with the server's own words."""
        if self.log is not None:
            self.log.write_text("")
        give_up = time.monotonic() + BUSY_PORT_WAIT_SECONDS
        told = False
        while not self.try_start(deadline_seconds):
            server_said = self.stderr_path.read_text(errors="replace")
            if "Address already in use" not in server_said or time.monotonic() > give_up:
                raise SystemExit("server %s did not start:\n%s" % (self.name, server_said))
            if not told:
                print("port %d is busy (another run?); waiting for it" % self.requested_port,
                      flush=True)
                told = True
            time.sleep(1)

    def try_start(self, deadline_seconds):
        """True once the server listens, False when it ended without."""
        self.port_file.unlink(missing_ok=True)
        command = [sys.executable, str(SERVER_SCRIPT), "--routes", str(self.routes),
                   "--port-file", str(self.port_file), "--port", str(self.requested_port),
                   "--bind", "127.0.0.1", "--deadline", str(int(deadline_seconds))]
        if self.log is not None:
            command += ["--log", str(self.log)]
        if self.certificate is None:
            command.append("--plain")
        else:
            command += ["--cert", "%s.pem" % self.certificate, "--key", "%s.key" % self.certificate]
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

    def requests_since(self, offset):
        """The requests logged after `offset` (a log_size() taken earlier)."""
        return read_requests(self.log, offset)

    def stop(self):
        if self.process is not None:
            stop_process(self.process)
            self.process = None


def parse_with_command(parser, argv):
    """Parses `argv` up to its first "--" with `parser` and gives the options,
    with what follows the "--" as `command_line` (empty without one)."""
    # Split off by hand: argparse's handling of "--" differs between Python
    # versions.
    cut = argv.index("--") if "--" in argv else len(argv)
    options = parser.parse_args(argv[:cut])
    options.command_line = argv[cut + 1:]
    return options


def parse_options(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    run = commands.add_parser("run", help="run a command in the loopback environment")
    serve = commands.add_parser("serve", help="run a command while a server serves")
    for subparser in (run, serve):
        subparser.add_argument("--trust", help="the CA file that OpenSSL trusts alone")
    serve.add_argument("--name", required=True, help="names the port file and the server's output")
    serve.add_argument("--work-dir", required=True,
                       help="for the port file and the server's output")
    serve.add_argument("--routes", required=True, help="the routes file, written by the caller")
    security = serve.add_mutually_exclusive_group(required=True)
    security.add_argument("--certificate", help="DIR/NAME of NAME.pem and NAME.key")
    security.add_argument("--plain", action="store_true", help="plain http")
    serve.add_argument("--port", type=int, default=0, help="default: any free port")
    serve.add_argument("--log", help="the request log")
    serve.add_argument("--port-variable", help="the variable that gives the command the port")
    serve.add_argument("--deadline", type=float, default=900,
                       help="seconds after which the server ends by itself")
    requested = commands.add_parser("requested", help="the paths of a request log")
    requested.add_argument("log")
    options = parse_with_command(parser, argv)
    if (options.command == "requested") != (not options.command_line):
        parser.error("run and serve take a command after --, requested none")
    return options


def main(argv):
    options = parse_options(argv)
    if options.command == "requested":
        for request in read_requests(options.log):
            print(request["path"])
        return 0
    environment = loopback_environment(trusted_ca=options.trust)
    if options.command == "run":
        os.execvpe(options.command_line[0], options.command_line, environment)
    exit_on_sigterm()
    server = HttpsServer(options.name, options.work_dir, options.routes,
                         certificate=options.certificate, port=options.port, log=options.log)
    try:
        server.start(options.deadline)
        if options.port_variable:
            environment[options.port_variable] = str(server.port)
        return run_command(options.command_line, environment)
    finally:
        server.stop()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
