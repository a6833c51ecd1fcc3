#!/usr/bin/env python3
"""Windows programs under Wine on this machine: the Wine prefix with its
environment, and an X display of their own.

As a module: XDisplay and WinePrefix. As a command, for the shell scripts:

    wine_session.py --prefix DIR -- COMMAND...
        makes the prefix once, when it is not there yet (one maker at a time,
        so that parallel runs can share it), and replaces this process with
        COMMAND in the prefix's environment: the emulator of the Windows test
        programs (tools/testing/wine-run.sh)
    wine_session.py --prefix DIR --fresh [--display WxH] [--persistent-server]
                    [--trust-ca CA.der --trust-tool trust_test_ca.exe] -- COMMAND...
        makes the prefix afresh (a copy of $ZEFORA_WINE_TEMPLATE when that
        names a prefix; without it, `--fresh -- true` makes such a template),
        starts a display of its own (DISPLAY), keeps
        one Wine server for the whole run, trusts the test CA in the prefix,
        runs COMMAND in the prefix's environment and, when it has ended (also
        on failure), ends the Wine server and the display
    wine_session.py --display WxH -- COMMAND...
        only the display: runs COMMAND with DISPLAY set, and stops the
        display when COMMAND has ended

Each ends with COMMAND's exit code.

The Wine is the one that ZEFORA_WINE names: 8 (or unset), Debian 12's on
PATH; 10, Debian 13's from the root of tools/testing/wine10.sh, whose commands
(tests/support/wine10-bin) this module puts first on PATH for itself and
what it starts, as soon as it is imported.

Python standard library only.
"""

import argparse
import fcntl
import os
import pathlib
import re
import shutil
import ssl
import subprocess
import sys
import tempfile
import time

import loopback

# No Mono or Gecko installer dialogs in a fresh prefix, and no debugger for a
# program that crashes: it ends at once with its "Unhandled ..." line, where
# winedbg, started for it, hung until the test's time ran out.
BASE_DLL_OVERRIDES = "mscoree,mshtml=;winedbg.exe=d"
# A prefix booted once for the whole test run, which a prefix made afresh is
# copied from instead of booting again (a boot costs half a minute).
TEMPLATE_VARIABLE = "ZEFORA_WINE_TEMPLATE"
PREFIX_LOCK_SECONDS = 300
# The certificates that Wine 10 takes as the host's (tools/testing/wine10.sh binds the
# prefix's file over the bundle of its root): at each session start Wine 10
# makes the prefix's root store those of the host and drops every other, so
# there a CA added to the store is trusted only until the next session.
HOST_CERTIFICATES = "host-certificates.pem"
WINE_VARIABLE = "ZEFORA_WINE"
# The folder of commands on PATH that run each Wine but the machine's own.
WINE_COMMANDS = {"8": None, "10": pathlib.Path(__file__).resolve().parent / "wine10-bin"}


def select_wine():
    """Puts the commands of the Wine that ZEFORA_WINE names first on this
    process's PATH (once); an unknown name ends the run."""
    name = os.environ.get(WINE_VARIABLE) or "8"
    if name not in WINE_COMMANDS:
        raise SystemExit("%s=%s: the tests run under Wine %s" % (
            WINE_VARIABLE, name, " or ".join(sorted(WINE_COMMANDS, key=int))))
    commands = WINE_COMMANDS[name]
    if commands is not None:
        if not (commands / "wine").exists():
            raise SystemExit("%s is not there" % (commands / "wine"))
        path = os.environ.get("PATH", "")
        if path.split(os.pathsep)[:1] != [str(commands)]:
            os.environ["PATH"] = str(commands) + os.pathsep + path


select_wine()


class XDisplay:
    """An Xvfb server of this test's own, on the first free display number,
    without a TCP listener."""

    NUMBERS = range(70, 200)
    START_SECONDS = 10

    def __init__(self, screen="1366x768"):
        self.screen = screen
        self.process = None
        self.name = None  # ":N" once started

    def start(self):
        """Starts Xvfb and waits until it takes connections; gives self. A
        number another server takes meanwhile is passed over. Ends the test
        run when no number is free."""
        for number in self.NUMBERS:
            socket_path = "/tmp/.X11-unix/X%d" % number
            if os.path.exists("/tmp/.X%d-lock" % number) or os.path.exists(socket_path):
                continue
            process = subprocess.Popen(
                ["Xvfb", ":%d" % number, "-nolisten", "tcp", "-screen", "0", self.screen + "x24"],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            give_up = time.monotonic() + self.START_SECONDS
            while time.monotonic() < give_up and process.poll() is None:
                # The number is ours once the lock names our server: another
                # test may have started a server on it at the same moment, and
                # its socket is there as soon as either server's is.
                if os.path.exists(socket_path) and self.lock_holder(number) == process.pid:
                    self.process, self.name = process, ":%d" % number
                    return self
                time.sleep(0.05)
            loopback.stop_process(process)
        raise SystemExit("no free X display for Xvfb")

    @staticmethod
    def lock_holder(number):
        """The process id in the display's lock file, or None."""
        try:
            with open("/tmp/.X%d-lock" % number, encoding="ascii") as lock:
                return int(lock.read().strip())
        except (OSError, ValueError):
            return None

    def stop(self):
        if self.process is not None:
            loopback.stop_process(self.process)
            self.process = None


class WinePrefix:
    """A 64-bit Wine prefix at `path`, for programs that talk only to the
    loopback servers. `display`: the X display its programs use (None: the
    DISPLAY of this process, if any)."""

    def __init__(self, path, display=None):
        self.path = pathlib.Path(path).resolve()
        self.display = display

    def environment(self, dll_overrides=""):
        """The environment of a program in this prefix: this process's own
        without proxies (WinHTTP's automatic proxy must find nothing to use),
        Wine quiet, and `dll_overrides` ("name=n,b;...") after the base ones."""
        overrides = ";".join(part for part in (BASE_DLL_OVERRIDES, dll_overrides) if part)
        environment = loopback.loopback_environment()
        environment.update(WINEPREFIX=str(self.path), WINEARCH="win64", WINEDEBUG="-all",
                           WINEDLLOVERRIDES=overrides, LC_ALL="C.UTF-8")
        if self.display is not None:
            environment["DISPLAY"] = self.display
        return environment

    def wine_tool(self, arguments, timeout, check=True):
        """Runs one of Wine's own tools (wineboot, wineserver, winepath...) and
        gives its CompletedProcess; a failure with `check`, or a run longer
        than `timeout`, ends the test run."""
        try:
            finished = run_with_output_files(arguments, self.environment(), timeout)
        except subprocess.TimeoutExpired:
            raise SystemExit("%s did not end within %g s in the prefix %s"
                             % (" ".join(arguments), timeout, self.path)) from None
        if check and finished.returncode != 0:
            raise SystemExit("%s failed (%d) in the prefix %s: %s" % (
                " ".join(arguments), finished.returncode, self.path,
                loopback.decode_output(finished.stderr).strip()))
        return finished

    def make_afresh(self, from_template=True):
        """Ends a Wine server left on the prefix, removes the prefix and makes
        it anew: a copy of the template that $ZEFORA_WINE_TEMPLATE names, or,
        without one or `from_template`, by booting it."""
        self.end()
        shutil.rmtree(self.path, ignore_errors=True)
        self.lock_path().unlink(missing_ok=True)
        self.path.parent.mkdir(parents=True, exist_ok=True)
        template = os.environ.get(TEMPLATE_VARIABLE) if from_template else None
        if template:
            self.copy_from(pathlib.Path(template))
        else:
            self.boot()

    def copy_from(self, template):
        if not (template / "system.reg").is_file():
            raise SystemExit("%s names %s, which is no booted Wine prefix (the build of the "
                             "windows preset makes it)" % (TEMPLATE_VARIABLE, template))
        subprocess.run(["cp", "-a", "--reflink=auto", str(template), str(self.path)],
                       stdin=subprocess.DEVNULL, check=True, timeout=300)

    def make_once(self):
        """Makes the prefix unless it is there already, one maker at a time: a
        copy of the template that $ZEFORA_WINE_TEMPLATE names, or booted."""
        self.path.parent.mkdir(parents=True, exist_ok=True)
        with open(self.lock_path(), "w") as lock:
            give_up = time.monotonic() + PREFIX_LOCK_SECONDS
            while True:
                try:
                    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    break
                except BlockingIOError:
                    if time.monotonic() > give_up:
                        raise SystemExit("timed out waiting for %s" % self.lock_path())
                    time.sleep(0.1)
            if not (self.path / "system.reg").is_file():
                template = os.environ.get(TEMPLATE_VARIABLE)
                if template:
                    shutil.rmtree(self.path, ignore_errors=True)
                    self.copy_from(pathlib.Path(template))
                else:
                    self.boot()

    def boot(self):
        self.wine_tool(["wineboot", "-i"], timeout=240)
        self.wine_tool(["wineserver", "-w"], timeout=120)

    def lock_path(self):
        return self.path.with_name(self.path.name + ".lock")

    def keep_server(self):
        """Keeps one Wine server until end(): otherwise it exits whenever no
        program runs, and a program started in that moment can fail to start."""
        self.wine_tool(["wineserver", "-p"], timeout=60)

    def end(self):
        """Ends the prefix's Wine server and every program still in it."""
        if self.path.exists():
            self.wine_tool(["wineserver", "-k"], timeout=60, check=False)

    def windows_path(self, path):
        """The Windows name of a path of this machine (Z:\\...)."""
        finished = self.wine_tool(["winepath", "-w", str(path)], timeout=60)
        return loopback.decode_output(finished.stdout).strip()

    def unix_path(self, text):
        """The path of this machine that a Windows name stands for."""
        finished = self.wine_tool(["winepath", "-u", text], timeout=60)
        return loopback.decode_output(finished.stdout).strip()

    def wine(self, arguments, timeout, check=True):
        """Runs a Windows program of `arguments` under Wine and waits for it,
        its output captured; with `check`, a failure ends the test run."""
        finished = run_with_output_files(["wine"] + [str(argument) for argument in arguments],
                                         self.environment(), timeout)
        if check and finished.returncode != 0:
            raise SystemExit("wine %s failed (%d): %s" % (
                arguments[0], finished.returncode, loopback.decode_output(finished.stderr).strip()))
        return finished

    def trust_test_ca(self, trust_tool, ca_der):
        """Trusts the CA certificate in this prefix, and no other: under Wine 8
        added to the prefix's root store with trust_test_ca.exe, as a Windows
        administrator would; under Wine 10 as the only certificate of the
        host (HOST_CERTIFICATES), which its root store follows."""
        if wine_version() >= 10:
            (self.path / HOST_CERTIFICATES).write_text(
                ssl.DER_cert_to_PEM_cert(pathlib.Path(ca_der).read_bytes()), encoding="ascii")
            return
        self.wine([trust_tool, self.windows_path(ca_der)], timeout=60)


_WINE_VERSION = []


def wine_version():
    """The major version of the Wine that `wine` on PATH runs (8 for Debian
    12's, 10 for the root of tools/testing/wine10.sh), asked once; a Wine that does
    not tell, or is not the one ZEFORA_WINE asks for, ends the test run."""
    if not _WINE_VERSION:
        try:
            finished = subprocess.run(["wine", "--version"], stdin=subprocess.DEVNULL,
                                      capture_output=True, timeout=60)
        except (OSError, subprocess.TimeoutExpired) as error:
            raise SystemExit("wine --version: %s" % error) from None
        match = re.match(r"wine-(\d+)\.", loopback.decode_output(finished.stdout))
        if finished.returncode != 0 or match is None:
            raise SystemExit("wine --version gave %d and %r" % (
                finished.returncode, loopback.decode_output(finished.stdout + finished.stderr)))
        asked = os.environ.get(WINE_VARIABLE) or "8"
        if match.group(1) != asked:
            raise SystemExit("%s asks for Wine %s, but wine on PATH is Wine %s" % (
                WINE_VARIABLE, asked, match.group(1)))
        _WINE_VERSION.append(int(match.group(1)))
    return _WINE_VERSION[0]


def run_with_output_files(arguments, environment, timeout):
    """Runs a command to its end, or kills it after `timeout` (TimeoutExpired),
    and gives its CompletedProcess with the output it wrote. The output goes
    into files: a Wine process started on the way (the server, its services)
    inherits them and may live on, and a pipe would stay open until it ends."""
    with tempfile.TemporaryFile() as stdout, tempfile.TemporaryFile() as stderr:
        finished = subprocess.run(arguments, env=environment, stdin=subprocess.DEVNULL,
                                  stdout=stdout, stderr=stderr, timeout=timeout)
        stdout.seek(0)
        stderr.seek(0)
        return subprocess.CompletedProcess(arguments, finished.returncode, stdout.read(),
                                           stderr.read())


def parse_options(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--prefix", help="the Wine prefix")
    parser.add_argument("--fresh", action="store_true", help="make the prefix afresh")
    parser.add_argument("--display", metavar="WxH", help="start a display of this size")
    parser.add_argument("--persistent-server", action="store_true",
                        help="keep one Wine server for the whole run")
    parser.add_argument("--trust-ca", help="the test CA certificate (DER) to trust in the prefix")
    parser.add_argument("--trust-tool", help="trust_test_ca.exe")
    options = loopback.parse_with_command(parser, argv)
    if not options.command_line:
        parser.error("give the command after --")
    if options.prefix is None:
        if not options.display or options.fresh or options.persistent_server or options.trust_ca:
            parser.error("without --prefix, only --display")
        return options
    if bool(options.trust_ca) != bool(options.trust_tool):
        parser.error("--trust-ca and --trust-tool go together")
    if not options.fresh and (options.display or options.persistent_server or options.trust_ca):
        parser.error("--display, --persistent-server and --trust-ca go with --fresh")
    return options


def main(argv):
    options = parse_options(argv)
    if options.prefix is None:
        loopback.exit_on_sigterm()
        display = XDisplay(options.display)
        try:
            display.start()
            return loopback.run_command(options.command_line,
                                        dict(os.environ, DISPLAY=display.name))
        finally:
            display.stop()
    if not options.fresh:
        prefix = WinePrefix(options.prefix)
        prefix.make_once()
        os.execvpe(options.command_line[0], options.command_line, prefix.environment())
    loopback.exit_on_sigterm()
    display = XDisplay(options.display) if options.display else None
    prefix = None
    try:
        if display is not None:
            display.start()
        prefix = WinePrefix(options.prefix, display.name if display is not None else None)
        prefix.make_afresh()
        if options.persistent_server:
            prefix.keep_server()
        if options.trust_ca:
            prefix.trust_test_ca(options.trust_tool, options.trust_ca)
        return loopback.run_command(options.command_line, prefix.environment())
    finally:
        if prefix is not None:
            prefix.end()
        if display is not None:
            display.stop()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
