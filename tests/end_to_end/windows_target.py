"""The Windows target: the real zefora-kurulum.exe under Wine and Xvfb.

Prepared once per run: a fresh Wine prefix, an Xvfb display of its own (no TCP
listener), the test CA trusted in the prefix's root store only, and the
prefix's temporary folder found. Every scenario then empties that folder,
starts the program under Wine with a deadline and lets the window probe
(window_probe.exe, in the same prefix) act as the user: it reads the notice
(caption, text, icon), presses its OK button, and in the scenarios that ask
for it checks the progress window during the download or closes it. With
"planted_dlls" the program first runs once as in a good release, and the
window probe reads the process's own module list during the download and at
the notice. Then a copy of the program runs in a folder of its own beside a
stand-in for every DLL of that list, except those Wine loads before the
program's first instruction (PRE_START_DLLS): the planted winhttp.dll and
comctl32.dll (--planted-dlls), which export the names the program took from
them, and a copy of --planted-any-dll under each other name. Wine is told to
look for each there first, as Windows does for a DLL that is not one of its
KnownDLLs; a record of any being loaded is a failure. Before that run, a
program that imports winhttp.dll and comctl32.dll (--importing-program) and
one that loads every planted name by its bare name (--load-by-name) run from
that folder and must load them from there, or the planted DLLs could not
show anything.

With "attack" another program of the same user (file_swapper.exe, in the
same prefix) waits until the staged file is held and then tries to have
another program started in its place (start_attack()); with
"other_program_as" another program lies in the staging folder beforehand.
The swapper, when started, writes "impostor" into the marker.

Screenshots of the progress window during a download, of an error notice and
of the information notice are written into --screenshots at every run.

Python standard library only.
"""

import os
import pathlib
import shutil
import subprocess
import threading
import time

import loopback
import target_base
import wine_session

# The style of the progress window as created. Windows adds WS_CLIPSIBLINGS
# to every top-level window by itself, so GetWindowLongW shows that bit too.
WINDOW_STYLE = 0x10C80000
WS_CLIPSIBLINGS = 0x04000000
PROBE_SECONDS = 30
# What the planted DLLs write beside themselves when loaded or called.
PLANTED_RECORDS = (".loaded", ".called")
# The DLLs that Wine loads before the program's first instruction, for each
# Wine the tests run under: the program's imports (kernel32, user32, gdi32,
# shell32, msvcrt) and, below them, the imports of Wine's own DLLs, resolved by
# the loader before any code of the program runs. Nothing the program does can
# choose where these come from, so the planted-DLL run plants none of them.
# Windows takes each of its own from System32 whatever lies beside a program:
# the program's imports are KnownDLLs, and the session manager maps the DLLs
# they import with them from System32 at boot. version.dll (imported by Wine
# 8's user32, by Wine 10's no longer), zlib1.dll and the others that Windows'
# own DLLs do not import are Wine's alone. Each list is checked by the run
# under its Wine: every name must be in the module lists of the listing run,
# and a loaded name missing from it is planted, and must not load.
_PRE_START_DLLS_OF_EVERY_WINE = frozenset({
    "advapi32.dll", "gdi32.dll", "imm32.dll", "kernel32.dll", "kernelbase.dll", "msvcrt.dll",
    "ntdll.dll", "sechost.dll", "shcore.dll", "shell32.dll", "shlwapi.dll", "ucrtbase.dll",
    "user32.dll", "win32u.dll", "zlib1.dll",
})
PRE_START_DLLS = {
    8: _PRE_START_DLLS_OF_EVERY_WINE | {"version.dll"},
    10: _PRE_START_DLLS_OF_EVERY_WINE,
}


def pre_start_dlls():
    """The PRE_START_DLLS of the Wine that runs the tests; a Wine without a
    list ends the run, since its list is not known."""
    version = wine_session.wine_version()
    if version not in PRE_START_DLLS:
        raise SystemExit("no PRE_START_DLLS for Wine %d: take them from the module lists of a "
                         "run of good_release_beside_planted_dlls under it" % version)
    return PRE_START_DLLS[version]


# Loaded by the program at run time, through its own calls: a module list
# without them was not taken from a run that got as far as the download.
RUN_TIME_DLLS = frozenset({"winhttp.dll", "comctl32.dll"})
# The longest an attacking program may take to start watching.
ATTACKER_START_SECONDS = 60


class WindowsTarget(target_base.Target):
    name = "windows"
    # Under each Wine: a row's "expect_on" entry for one of them adds to the
    # one for "windows".
    variants = tuple("windows-wine%d" % version for version in sorted(PRE_START_DLLS))

    def variant(self):
        return "windows-wine%d" % wine_session.wine_version()

    @classmethod
    def add_arguments(cls, parser):
        group = parser.add_argument_group("windows target")
        group.add_argument("--wine-prefix", help="the prefix to create afresh (default: in --work-dir)")
        group.add_argument("--probe", help="window_probe.exe")
        group.add_argument("--trust-tool", help="trust_test_ca.exe")
        group.add_argument("--test-setup", help="test_setup.exe, the payload")
        group.add_argument("--screenshots", help="folder for the PNG screenshots")
        group.add_argument("--screen", default="1366x768", help="Xvfb screen size, WIDTHxHEIGHT")
        group.add_argument("--planted-dlls", nargs="+", metavar="DLL",
                           help="the planted winhttp.dll and comctl32.dll")
        group.add_argument("--importing-program",
                           help="a program that imports winhttp.dll and comctl32.dll "
                                "(static_imports.exe), to show that the planted ones load")
        group.add_argument("--planted-any-dll",
                           help="the stand-in without exports planted under every other name")
        group.add_argument("--load-by-name",
                           help="load_by_name.exe, to show that every planted name loads "
                                "from the planted folder by its bare name")
        group.add_argument("--file-swapper",
                           help="file_swapper.exe: another program of the user, for the attacks")

    def __init__(self, options, work_dir):
        super().__init__(options, work_dir)
        for name in ("probe", "trust_tool", "test_setup", "planted_dlls", "importing_program",
                     "planted_any_dll", "load_by_name", "file_swapper"):
            if not getattr(options, name):
                raise SystemExit("--target windows needs --%s" % name.replace("_", "-"))
        self.prefix = wine_session.WinePrefix(options.wine_prefix or work_dir / "wine-prefix")
        self.screenshots = pathlib.Path(options.screenshots or work_dir / "screenshots").resolve()
        self.display = wine_session.XDisplay(options.screen)
        self.temp = None  # the prefix's temporary folder, as a path of this machine
        self.temp_text = None  # the same folder as Windows names it
        self.shot = set()
        self.screenshot_problems = []  # of the scenario running
        self.remade = False  # whether the prefix was made afresh after a broken start

    def prepare(self, certificates):
        if shutil.which("import") is None:
            raise SystemExit("the screenshots need ImageMagick's import "
                             "(bash tools/install-dependencies.sh)")
        self.screenshots.mkdir(parents=True, exist_ok=True)
        for old in self.screenshots.glob("*.png"):
            old.unlink()
        self.prefix.display = self.display.start().name
        self.make_prefix(certificates)

    # Now and then a prefix made while others are made side by side comes up
    # with a secure channel that fails every TLS connection at once (12157,
    # even for a host that does not resolve), and every row of the run fails.
    SECURE_CHANNEL_BROKEN = "İstek gönderilemedi (Windows hata kodu 12157)"

    def remade_after(self, reason, certificates):
        if self.remade or self.SECURE_CHANNEL_BROKEN not in reason:
            return False
        self.remade = True
        self.prefix.end()
        # Booted, not copied: the template may be what is broken.
        self.make_prefix(certificates, from_template=False)
        return True

    def make_prefix(self, certificates, from_template=True):
        self.prefix.make_afresh(from_template)
        # Without a window manager on the display, Wine draws the frames and
        # captions itself, so that the screenshots show the title bar.
        self.prefix.wine(["reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed",
                          "/d", "N", "/f"], timeout=60)
        self.prefix.trust_test_ca(self.options.trust_tool, certificates / "ca.der")
        # The first program that uses the display starts Wine's desktop
        # process; a second program started meanwhile can stall for a minute.
        # Let the probe start it once, before any scenario runs.
        self.probe("notice", 100)
        shown = self.prefix.wine(["cmd", "/c", "echo", "%TEMP%"], timeout=60)
        self.temp_text = loopback.decode_output(shown.stdout).strip().rstrip("\\")
        self.temp = pathlib.Path(self.prefix.unix_path(self.temp_text))
        if not self.temp.is_dir():
            raise SystemExit("the prefix's temporary folder %s does not exist" % self.temp)

    def setup_payload(self):
        return pathlib.Path(self.options.test_setup).read_bytes()

    def other_program(self):
        return pathlib.Path(self.options.file_swapper).read_bytes()

    def as_the_shell_expands(self, name):
        shown = self.prefix.wine(["cmd", "/c", "echo", name], timeout=60)
        return loopback.decode_output(shown.stdout).strip()

    def places(self, run_dir):
        # The program takes its temporary folder from Windows, so every
        # scenario starts from the prefix's own folder, emptied.
        self.empty_temp()
        return target_base.Places(tmp_dir=self.temp, marker=run_dir / "marker")

    def empty_temp(self):
        for entry in self.temp.iterdir():
            if entry.is_dir() and not entry.is_symlink():
                shutil.rmtree(entry)
            else:
                entry.unlink()
        # An attack of an earlier run that moved the folder itself away.
        moved = self.temp.with_name(self.temp.name + ".moved")
        if moved.is_dir() and not moved.is_symlink():
            shutil.rmtree(moved)

    def marker_names(self, marker_text):
        return pathlib.Path(self.prefix.unix_path(marker_text))

    def probe(self, mode, timeout_ms, *options):
        """Runs the probe once in `mode`, looking for up to `timeout_ms`, and
        gives its key=value lines as a dict."""
        arguments = [mode, "--timeout-ms", str(timeout_ms), *options]
        try:
            finished = self.prefix.wine([self.options.probe] + arguments,
                                        timeout=timeout_ms / 1000 + 20, check=False)
        except subprocess.TimeoutExpired:
            debug("probe %s did not end" % " ".join(arguments))
            return {"exit": None}
        fields = {}
        for line in loopback.decode_output(finished.stdout).splitlines():
            key, _, value = line.partition("=")
            fields[key] = value.replace("\\n", "\n").replace("\\r", "\r").replace("\\\\", "\\")
        fields["exit"] = finished.returncode
        return fields

    def probe_lines(self, mode, timeout_ms, *options):
        """Runs the probe once in `mode`, as probe() does; gives every value of
        each key, in order, as a dict of lists."""
        arguments = [mode, "--timeout-ms", str(timeout_ms), *options]
        try:
            finished = self.prefix.wine([self.options.probe] + arguments,
                                        timeout=timeout_ms / 1000 + 20, check=False)
        except subprocess.TimeoutExpired:
            return {"exit": [None]}
        fields = {"exit": [finished.returncode]}
        for line in loopback.decode_output(finished.stdout).splitlines():
            key, _, value = line.partition("=")
            fields.setdefault(key, []).append(value.replace("\\\\", "\\"))
        return fields

    def screenshot(self, name):
        if name in self.shot:
            return
        path = self.screenshots / (name + ".png")
        finished = subprocess.run(["import", "-window", "root", "-display", self.display.name,
                                   str(path)],
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        if finished.returncode == 0:
            self.shot.add(name)
        else:
            self.screenshot_problems.append("no screenshot %s: %s" % (
                name, loopback.decode_output(finished.stderr).strip()
                or "import ended with %d" % finished.returncode))

    def loaded_dlls(self, places, deadline_seconds):
        """Runs the program once as in a good release run, reading its own
        module list during the download and at the notice; gives the file
        names (lower case) of every DLL in either list, and the problems.
        Leaves the temporary folder and the marker as places() made them."""
        process, log_path = self.start(self.options.program, self.prefix.environment(), places,
                                       deadline_seconds, "listing-output.txt")
        modules, problems = set(), []
        try:
            for when, options in (("the download", ["--bar-above", "0", "--label-prefix",
                                                    "ZEFORA "]),
                                  ("the notice", ["--notice"])):
                listed = self.probe_lines("modules", PROBE_SECONDS * 1000, *options)
                if not listed.get("module"):
                    problems.append("no module list of the program at %s: %r" % (when, listed))
                modules |= {pathlib.PureWindowsPath(path).name.lower()
                            for path in listed.get("module", [])}
            pressed = self.probe("notice", 5000, "--press-ok")
            if pressed.get("pressed") != "1":
                problems.append("the notice of the listing run was not dismissed: %r" % pressed)
            if process.wait(timeout=deadline_seconds) != 0:
                problems.append("the listing run ended with %d" % process.returncode)
        except subprocess.TimeoutExpired:
            problems.append("the listing run did not end within %g s" % deadline_seconds)
        finally:
            if process.poll() is None:
                loopback.stop_process(process, group=True)
        # The setup it started writes the marker once it runs.
        give_up = time.monotonic() + 20
        while not places.marker.exists() and time.monotonic() < give_up:
            time.sleep(0.02)
        if not places.marker.exists():
            problems.append("the listing run started no setup")
        places.marker.unlink(missing_ok=True)
        self.empty_temp()
        if problems:
            problems.append("listing run output: %s"
                            % loopback.decode_output(log_path.read_bytes()).strip())
        modules.discard(pathlib.Path(self.options.program).name.lower())
        return modules, problems

    def plant_dlls(self, folder, names):
        """Copies the program into `folder` beside a stand-in for each DLL of
        `names`; gives the copy."""
        folder.mkdir()
        program = folder / pathlib.Path(self.options.program).name
        shutil.copy2(self.options.program, program)
        exporting = {pathlib.Path(dll).name.lower(): dll for dll in self.options.planted_dlls}
        if sorted(exporting) != sorted(RUN_TIME_DLLS):
            raise SystemExit("--planted-dlls must name winhttp.dll and comctl32.dll, not %s"
                             % sorted(exporting))
        for name in names:
            shutil.copy2(exporting.get(name, self.options.planted_any_dll), folder / name)
        return program

    def planted_dlls_load(self, folder, names, environment):
        """Runs the importing program and the loader by name from `folder` in
        `environment`; gives the problems (none when every planted DLL was
        loaded from there), and leaves the folder as plant_dlls() made it."""
        problems = []
        helpers = [
            # Its calls into the planted DLLs fail, so its exit code says nothing.
            (self.options.importing_program, [], RUN_TIME_DLLS),
            (self.options.load_by_name, sorted(names), names),
        ]
        for helper, arguments, expected in helpers:
            copy = folder / pathlib.Path(helper).name
            shutil.copy2(helper, copy)
            try:
                finished = wine_session.run_with_output_files(["wine", str(copy)] + arguments,
                                                              environment, timeout=60)
            except subprocess.TimeoutExpired:
                problems.append("%s beside the planted DLLs did not end within 60 s" % copy.name)
                continue
            finally:
                copy.unlink()
            loaded = self.take_records(folder)
            missing = sorted(name for name in expected if name + ".loaded" not in loaded)
            if missing:
                problems.append("%s did not load the planted %s beside it (records: %s; output: "
                                "%s): they cannot show what the program loads"
                                % (copy.name, ", ".join(missing), ", ".join(sorted(loaded))
                                   or "none", loopback.decode_output(finished.stdout).strip()))
        return problems

    @staticmethod
    def take_records(folder):
        """Removes the planted DLLs' records from `folder`; gives their names,
        lower case."""
        records = set()
        for entry in folder.iterdir():
            if entry.name.lower().endswith(PLANTED_RECORDS):
                records.add(entry.name.lower())
                entry.unlink()
        return records

    def start(self, program, environment, places, deadline_seconds, log_name):
        """Starts `program` under Wine with the marker variable set; gives the
        process and the file that collects its output."""
        environment[target_base.MARKER_VARIABLE] = self.prefix.windows_path(places.marker)
        # Wine's own helper processes (the desktop, services) may inherit the
        # program's output and live on after it, so a file collects it, not a
        # pipe that would only end with them.
        log_path = places.marker.with_name(log_name)
        with open(log_path, "wb") as log:
            process = subprocess.Popen(
                ["timeout", "--kill-after=10", str(int(deadline_seconds)), "wine", str(program)],
                env=environment, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                start_new_session=True)
        return process, log_path

    def run(self, places, deadline_seconds):
        user = places.user
        program = self.options.program
        planted = None
        report = []
        if user.get("planted_dlls"):
            loaded, planted_problems = self.loaded_dlls(places, deadline_seconds)
            report.append("loaded in the listing run: %s" % ", ".join(sorted(loaded)))
            pre_start = pre_start_dlls()
            unseen = sorted((pre_start | RUN_TIME_DLLS) - loaded)
            if unseen:
                planted_problems.append("the listing run's module lists lack %s: the list is not "
                                        "the program's, or PRE_START_DLLS is out of date"
                                        % ", ".join(unseen))
            names = loaded - pre_start
            planted = places.marker.with_name("program")
            program = self.plant_dlls(planted, names)
            # n,b: a native DLL found on the search path first, else Wine's own.
            overrides = sorted(name[:-4] if name.endswith(".dll") else name for name in names)
            environment = self.prefix.environment(";%s=n,b" % ",".join(overrides))
            planted_problems += self.planted_dlls_load(planted, names, environment)
        else:
            environment = self.prefix.environment()
            planted_problems = []
        self.screenshot_problems = []
        notice = None
        problems = planted_problems
        # The attacker watches before the program starts.
        attack = self.start_attack(user["attack"], places, report) if "attack" in user else None
        try:
            process, log_path = self.start(program, environment, places, deadline_seconds,
                                           "wine-output.txt")
            try:
                if user.get("watch_window") or user.get("close_during_download"):
                    problems += self.watch_window(report)
                if user.get("close_during_download"):
                    closed = self.probe("close", 5000)
                    report.append("close: %r" % closed)
                notice = self.wait_for_notice(process, deadline_seconds, report)
                debug("notice %r, poll %r" % (notice, process.poll()))
                exit_code = process.wait(timeout=deadline_seconds)
            except subprocess.TimeoutExpired as expired:
                debug("timed out: %s" % expired)
                loopback.stop_process(process, group=True)
                exit_code = None
        finally:
            if attack is not None:
                problems += attack.end(report)
        output = loopback.decode_output(log_path.read_bytes())
        # timeout(1) gives 124 when the deadline passed.
        if exit_code == 124:
            exit_code = None
        notice_kind = notice_text = None
        if notice is not None:
            notice_text = notice.get("text")
            notice_kind = {"error": "error", "information": "info"}.get(notice.get("icon"),
                                                                       "unknown")
            problems += self.notice_problems(notice)
        problems += self.screenshot_problems
        if planted is not None:
            records = sorted(entry.name for entry in planted.iterdir()
                             if entry.name.lower().endswith(PLANTED_RECORDS))
            if records:
                problems.append("a planted DLL was loaded: %s" % ", ".join(records))
        report += ["problem: " + problem for problem in problems]
        if problems:
            # Shown by the driver as a notice mismatch, with the report.
            notice_kind = "%s (%s)" % (notice_kind, "; ".join(problems))
        return target_base.Observation(exit_code, notice_kind, notice_text, None,
                                       "\n".join(report) + "\n--- wine\n" + output)

    def start_attack(self, attack, places, report):
        """Starts the row's attack on the staged file `attack["name"]` and
        gives it once the attacking program watches. "retarget_link": the
        staging folder is made a link to a folder of the attacker's; once the
        file is held, the link is pointed at another folder that holds
        another program under the staged name (Wine's links cannot be made
        from a Windows program, so this machine's side does that step).
        "move_staging_folder", "move_temporary_folder": once the file is
        held, the attacker moves that folder away, makes it anew and puts
        another program under the staged name."""
        work = places.marker.with_name("attacker")
        work.mkdir()
        shutil.copy2(self.options.file_swapper, work / "other.exe")
        staged_text = "%s\\zefora-kurulum\\%s" % (self.temp_text, attack["name"])
        work_text = self.prefix.windows_path(work)
        kind = attack["kind"]
        retarget = None
        if kind == "retarget_link":
            own = work / "own-folder"
            other = work / "other-folder"
            own.mkdir()
            other.mkdir()
            shutil.copy2(self.options.file_swapper, other / attack["name"])
            (self.temp / "zefora-kurulum").symlink_to(own, target_is_directory=True)
            arguments = ["when-held", staged_text, work_text]
            retarget = (self.temp / "zefora-kurulum", other)
        elif kind in ("move_staging_folder", "move_temporary_folder"):
            folder = (self.temp_text + "\\zefora-kurulum" if kind == "move_staging_folder"
                      else self.temp_text)
            arguments = ["move-when-held", staged_text, folder, work_text]
        else:
            raise target_base.ScenarioFailure("unknown attack %r" % kind)
        started = Attack(self.prefix, self.options.file_swapper, arguments, work, retarget,
                         attack["sees_hold"])
        if not started.wait_until_watching():
            started.end(report)
            raise target_base.ScenarioFailure(
                "the attacking program did not start watching within %d s" % ATTACKER_START_SECONDS)
        return started

    def watch_window(self, report):
        """Checks the progress window during the download; gives the problems."""
        window = self.probe("window", PROBE_SECONDS * 1000, "--bar-above", "0",
                            "--label-prefix", "ZEFORA ")
        report.append("window: %r" % window)
        if window.get("found") != "1":
            return ["the progress window did not show a download in progress"]
        self.screenshot("progress_window_during_download")
        problems = []
        style = int(window.get("style", "0"), 16)
        if style & ~WS_CLIPSIBLINGS != WINDOW_STYLE:
            problems.append("window style %s" % window.get("style"))
        expected = {"title": target_base.CAPTION, "width": "460", "height": "170",
                    "x": window.get("expected_x"), "y": window.get("expected_y"),
                    "label_rect": "20,25,405,44", "bar_rect": "20,80,405,22",
                    "bar_low": "0", "bar_high": "100", "exstyle_has_topmost": "0"}
        for key, value in expected.items():
            if window.get(key) != value:
                problems.append("window %s %r, expected %r" % (key, window.get(key), value))
        label = window.get("label", "")
        if "indiriliyor…  " not in label or not label.endswith(" MB"):
            problems.append("label %r is not a download progress line" % label)
        if not 1 <= int(window.get("bar", "0")) <= 99:
            problems.append("bar at %s during the download" % window.get("bar"))
        return problems

    def wait_for_notice(self, process, deadline_seconds, report):
        """Waits for the notice or the end of the program; reads, photographs
        and dismisses the notice."""
        give_up = time.monotonic() + deadline_seconds
        while time.monotonic() < give_up:
            if process.poll() is not None:
                # The program ended; a notice it showed would have kept it alive.
                return None
            notice = self.probe("notice", 1000)
            debug("probe: %r" % notice)
            if notice.get("found") == "1":
                report.append("notice: %r" % notice)
                self.screenshot({"error": "error_notice", "information": "information_notice"}.get(
                    notice.get("icon"), "unknown_notice"))
                pressed = self.probe("notice", 5000, "--press-ok")
                report.append("pressed: %r" % pressed)
                # Under load Wine now and then fails to start the probe, which
                # then presses nothing: press again while the program lives.
                while (pressed.get("pressed") != "1" and process.poll() is None
                       and time.monotonic() < give_up):
                    pressed = self.probe("notice", 5000, "--press-ok")
                    report.append("pressed again: %r" % pressed)
                return notice
        return None

    @staticmethod
    def notice_problems(notice):
        problems = []
        if notice.get("caption") != target_base.CAPTION:
            problems.append("caption %r" % notice.get("caption"))
        if notice.get("progress_window_present") != "0":
            problems.append("the progress window is still there behind the notice")
        if notice.get("has_owner") != "0":
            problems.append("the notice has an owner window")
        if notice.get("topmost") != "0":
            problems.append("the notice is topmost")
        if notice.get("buttons") != "1":
            problems.append("%s buttons" % notice.get("buttons"))
        return problems

    def close(self):
        try:
            self.prefix.end()
        finally:
            self.display.stop()


class Attack:
    """Another program of the user, started under Wine in the prefix, and,
    for a link, the thread that retargets the link once the program has seen
    the staged file held."""

    # The attacker's exit code when it gave up without seeing the file held.
    GAVE_UP = 2

    def __init__(self, prefix, swapper, arguments, work, retarget, sees_hold):
        self.work = work
        self.sees_hold = sees_hold
        self.log = work / "swapper-output.txt"
        with open(self.log, "wb") as log:
            self.process = subprocess.Popen(
                ["timeout", "--kill-after=10", "90", "wine", str(swapper)] + arguments,
                env=prefix.environment(), stdin=subprocess.DEVNULL, stdout=log,
                stderr=subprocess.STDOUT, start_new_session=True)
        self.stop = threading.Event()
        self.retargeted = False
        self.thread = None
        if retarget is not None:
            self.thread = threading.Thread(target=self.retarget_when_held, args=retarget,
                                           daemon=True)
            self.thread.start()

    def wait_until_watching(self):
        give_up = time.monotonic() + ATTACKER_START_SECONDS
        while not (self.work / "ready").exists():
            if time.monotonic() > give_up or self.process.poll() is not None:
                return False
            time.sleep(0.02)
        return True

    def retarget_when_held(self, link, target):
        # Polled briefly: the program starts the file right after it holds it.
        while not self.stop.is_set():
            if (self.work / "held").exists():
                replacement = link.with_name(link.name + ".new")
                replacement.symlink_to(target, target_is_directory=True)
                os.replace(replacement, link)
                self.retargeted = True
                return
            time.sleep(0.0005)

    def end(self, report):
        """Stops the attack; gives the problems of the attacker itself."""
        (self.work / "stop").touch()
        self.stop.set()
        if self.thread is not None:
            self.thread.join(timeout=10)
        try:
            code = self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            loopback.stop_process(self.process, group=True)
            code = None
        report.append("attacker: exit %s, link retargeted %s" % (code, self.retargeted))
        if code is None or code == 124:
            return ["the attacking program did not end within 30 s of the stop"]
        if (code != self.GAVE_UP) != self.sees_hold:
            return ["the attacking program %s the staged file held"
                    % ("never saw" if self.sees_hold else "saw")]
        return []


def debug(text):
    if os.environ.get("ZEFORA_E2E_DEBUG"):
        print("windows target: " + text, flush=True)
