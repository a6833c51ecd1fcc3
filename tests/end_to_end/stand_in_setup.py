#!/usr/bin/env python3
"""A stand-in for the Linux setup program, for driver_test.py.

    stand_in_setup.py UPDATE_PORT

It does what the setup does as the driver sees it, and checks nothing: shows
the status lines on standard error, fetches the manifest from
https://127.0.0.1:UPDATE_PORT/surum/latest.json (trusting SSL_CERT_FILE),
downloads the setup that the manifest names, stages it as
$TMPDIR/zefora-kurulum/ZEFORA_{version}_setup.exe, starts it without waiting
and shows the information notice on standard output. The manifest's version
names one thing that it does wrong instead (the keys of FAULTS), so that each
check of the driver can be seen to catch it.

Python standard library only.
"""

import json
import os
import pathlib
import ssl
import subprocess
import sys
import time
import urllib.error
import urllib.request

CAPTION = "ZEFORA Kurulumu"
USER_AGENT = "ZEFORA-Kurulum/1.0.0"
STARTED = "ZEFORA {} kurulumu başlatıldı.\n\nKurulum penceresindeki adımları izleyin."
REFUSED = "İmza GEÇERSİZ (yerine geçen kurulum)."
FAULTS = {
    "correct": "nothing",
    "late": "waits 30 s before it begins",
    "wrong_text": "another information text",
    "error_notice": "the information text as an error notice",
    "exit_code": "ends with 1 after the information notice",
    "beside_staging": "also writes a file beside the staging folder",
    "other_name": "stages the setup under another name",
    "other_bytes": "stages one byte more than it received",
    "refuses_but_stages": "refuses the setup after staging it",
    "refuses_but_starts": "refuses the setup after starting a copy of it from elsewhere",
    "not_started": "stages the setup and does not start it",
    "started_from_a_copy": "stages the setup and starts a copy of it from elsewhere",
    "extra_request": "asks for another path first",
    "user_agent": "sends another user agent",
    "control_in_status": "shows an escape character in a status line",
    "statuses_out_of_order": "shows the signature status before the download",
    "no_progress": "shows no progress line",
    "many_progress_lines": "shows three progress lines",
    "last_progress": "shows a last progress line with another total",
    "backwards": "shows a received figure that goes backwards",
    "total_changes": "shows progress lines with two totals",
    "unread_field": "nothing (the row's expectation has a field no check reads)",
    "or_text": "the platform's other text",
    "general_text": "the text that the platform's row replaces",
    "descriptors": "leaves its closed standard descriptors closed",
    "tmp_noexec": "nothing (its temporary directory lets no program start)",
    "memory": "holds 96 MiB for a moment",
    "beside_other_program": "nothing (another program lies in the staging folder)",
    "replaces_other_program": "stages the setup under the name of the other program in the folder",
    "starts_other_program": "stages the setup and starts the other program in the folder",
}
# The name under which the driver puts the other program in those rows.
OTHER_PROGRAM = "ZEFORA_%USERNAME%_setup.exe"


def show(stream, text):
    """Writes a line; a closed standard descriptor shows nothing."""
    if stream is not None:
        stream.write(text + "\n")
        stream.flush()


def status(text):
    show(sys.stderr, text)


def fetch(url, context, user_agent):
    request = urllib.request.Request(url, headers={"User-Agent": user_agent})
    try:
        with urllib.request.urlopen(request, context=context, timeout=20) as answer:
            return answer.read()
    except urllib.error.HTTPError as error:
        return error.read()


def stage(folder, name, body):
    folder.mkdir(parents=True, exist_ok=True)
    path = folder / name
    path.write_bytes(body)
    path.chmod(0o700)
    return path


def start(path):
    subprocess.Popen([str(path)], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL, start_new_session=True)


def main(port):
    context = ssl.create_default_context(cafile=os.environ["SSL_CERT_FILE"])
    temporary = pathlib.Path(os.environ["TMPDIR"])
    status("Hazırlanıyor…")
    status("Son sürüm aranıyor…")
    update = "https://127.0.0.1:%d" % port
    manifest = json.loads(fetch(update + "/surum/latest.json", context, USER_AGENT))
    fault = version = manifest["version"]
    if fault not in FAULTS:
        raise SystemExit("stand-in: no such fault %r" % fault)
    if fault == "late":
        time.sleep(30)
    if fault == "memory":
        held = bytearray(96 << 20)
        held[::4096] = b"\x01" * len(held[::4096])
        del held
    user_agent = "ZEFORA-Kurulum/0.9" if fault == "user_agent" else USER_AGENT
    if fault == "extra_request":
        fetch(update + "/surum/extra.json", context, user_agent)
    downloading = "ZEFORA %s indiriliyor…" % version
    if fault == "statuses_out_of_order":
        status("İmza doğrulanıyor…")
    status(downloading + ("\x1b[2J" if fault == "control_in_status" else ""))
    body = fetch(manifest["platforms"]["windows-x86_64"]["url"], context, user_agent)
    progress = {
        "no_progress": [],
        "many_progress_lines": ["0.0 / 0.0"] * 3,
        "last_progress": ["0.0 / 0.1"],
        "backwards": ["0.1 / 0.0", "0.0 / 0.0"],
        "total_changes": ["0.0 / 0.1", "0.0 / 0.0"],
    }.get(fault, ["0.0 / 0.0"])
    for figures in progress:
        status("%s  %s MB" % (downloading, figures))
    if fault != "statuses_out_of_order":
        status("İmza doğrulanıyor…")
    status("Kurulum başlatılıyor…")

    folder = temporary / "zefora-kurulum"
    name = "ZEFORA_%s_setup.exe" % version
    elsewhere = temporary.parent / "elsewhere"
    if fault == "refuses_but_stages":
        stage(folder, name, body)
    if fault == "refuses_but_starts":
        start(stage(elsewhere, name, body))
    if fault.startswith("refuses_"):
        show(sys.stderr, CAPTION)
        show(sys.stderr, REFUSED)
        return 1
    if fault == "beside_staging":
        (temporary / "stray").write_bytes(b"stray\n")
    staged_name = {"other_name": "ZEFORA_setup.exe",
                   "replaces_other_program": OTHER_PROGRAM}.get(fault, name)
    staged = stage(folder, staged_name, body + b"\n" if fault == "other_bytes" else body)
    try:
        if fault == "starts_other_program":
            start(folder / OTHER_PROGRAM)
        elif fault == "started_from_a_copy":
            start(stage(elsewhere, name, body))
        elif fault != "not_started":
            start(staged)
    except OSError as error:
        show(sys.stderr, CAPTION)
        show(sys.stderr, "Kurulum başlatılamadı (hata kodu %d)." % error.errno)
        return 1

    text = {
        "wrong_text": STARTED.format(version) + " Hoşça kalın.",
        "or_text": "the platform's other text",
    }.get(fault, STARTED.format(version))
    show(sys.stderr if fault == "error_notice" else sys.stdout, CAPTION)
    show(sys.stderr if fault == "error_notice" else sys.stdout, text)
    return 1 if fault == "exit_code" else 0


if __name__ == "__main__":
    sys.exit(main(int(sys.argv[1])))
