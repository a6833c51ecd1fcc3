"""Turns a row of scenarios.json into what one run needs: the test setup
payload, its minisign signature, the manifest, the servers' routes and the
expectation with its placeholders filled.

Python standard library only.
"""

import base64
import dataclasses
import json
import re
import subprocess

import loopback
import target_base

MANIFEST_PATH = "/surum/latest.json"


def run_tool(command):
    """Runs a tool the preparation needs (minisign, zefora-release); a failure
    fails the scenario with the tool's own words."""
    finished = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    if finished.returncode != 0:
        raise target_base.ScenarioFailure("%s failed: %s" % (
            command[0], loopback.decode_output(finished.stderr).strip()))
    return finished


class Signer:
    """Signs files with the real minisign tool: the build's key and a second one."""

    def __init__(self, work_dir, public_key, secret_key):
        self.keys = {"build": secret_key}
        self.public_key = public_key
        other_keys = work_dir / "keys"
        other_keys.mkdir(exist_ok=True)
        if not (other_keys / "other.key").exists():
            run_tool(["minisign", "-G", "-W", "-f", "-p", str(other_keys / "other.pub"),
                      "-s", str(other_keys / "other.key")])
        self.keys["other"] = other_keys / "other.key"
        self.signatures = {}

    def sign(self, path, signature_kind):
        """Writes and returns the signature file of `path` for a signature kind."""
        if (path, signature_kind) in self.signatures:
            return self.signatures[(path, signature_kind)]
        key = self.keys["other" if signature_kind == "other_key" else "build"]
        signature = path.with_name(path.name + "." + signature_kind + ".minisig")
        command = ["minisign", "-S", "-s", str(key), "-m", str(path), "-x", str(signature),
                   "-t", "end-to-end test setup"]
        if signature_kind == "legacy":
            command.insert(2, "-l")
        run_tool(command)
        self.signatures[(path, signature_kind)] = signature
        return signature


def publishable_version(version):
    """Whether the release tool publishes `version`: not empty, and without
    control or bidirectional formatting characters."""
    bidirectional = {0x061C, 0x200E, 0x200F, *range(0x202A, 0x202F), *range(0x2066, 0x206A)}
    return version != "" and not any(
        ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F or ord(c) in bidirectional for c in version)


def fill(text, placeholders):
    """Replaces each {name} of `placeholders` in `text`; other braces stay."""
    return re.sub(r"\{([a-z_]+)\}", lambda match: placeholders.get(match.group(1), match.group(0)),
                  text)


def fill_all(value, placeholders):
    """fill() on every text inside lists and dicts of `value`."""
    if isinstance(value, str):
        return fill(value, placeholders)
    if isinstance(value, list):
        return [fill_all(item, placeholders) for item in value]
    if isinstance(value, dict):
        return {key: fill_all(item, placeholders) for key, item in value.items()}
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
    expect: Expectation
    placeholders: dict
    deadline_seconds: float
    user: dict
    memory_cap_mib: object = None
    tmp_noexec: bool = False


class Preparer:
    """Prepares the rows of one run into `work_dir`/files."""

    def __init__(self, options, target, work_dir, signer, placeholders):
        """`placeholders`: the values every row may name (the servers' ports)."""
        self.options = options
        self.target = target
        self.dir = work_dir / "files"
        self.dir.mkdir(exist_ok=True)
        self.signer = signer
        self.placeholders = placeholders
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
        placeholders = dict(self.placeholders)
        version = row.get("version")
        placeholders["version"] = version if version is not None else "bilinmiyor"
        for name, text in table.get("texts", {}).items():
            placeholders[name] = fill(text, placeholders)
        setup_row = fill_all(row["setup"], placeholders)
        placeholders["setup_url"] = setup_row["url"]

        payload = self.payload(setup_row.get("payload_size"))
        signature_kind = setup_row.get("signature", "good")
        signature = self.signer.sign(payload, signature_kind)
        served = payload.read_bytes()
        served_path = payload
        if signature_kind == "tampered":
            served = served[:-1] + bytes([served[-1] ^ 0x01])
            served_path = self.dir / ("%s.served" % row["name"])
            served_path.write_bytes(served)

        routes = {}
        for path, route in setup_row["routes"].items():
            route = dict(route)
            if route.pop("body", None) == "payload":
                route["body_file"] = str(served_path)
            routes[path] = route
        manifest_route = dict(row["manifest"].get("route", {}))
        # A route that makes its own body (an endless one, say) serves that.
        if not {"body_text", "body_size", "body_file"} & set(manifest_route):
            manifest_route["body_file"] = str(self.manifest(row, placeholders, signature))
        routes[MANIFEST_PATH] = manifest_route

        # A target whose platform gives another result for the same cause
        # names it in "expect_on" (with a "reason"); the product is the same.
        # An entry for the target's variant (its Wine, say) comes last.
        expect = dict(row["expect"])
        for name in (self.target.name, self.target.variant()):
            expect.update({key: value
                           for key, value in row.get("expect_on", {}).get(name, {}).items()
                           if key != "reason"})
        return Prepared(name=row["name"], routes=routes, served=served,
                        expect=Expectation(fill_all(expect, placeholders)),
                        placeholders=placeholders,
                        deadline_seconds=float(row["deadline_seconds"]),
                        user=row.get("user", {}), memory_cap_mib=row.get("memory_cap_mib"),
                        tmp_noexec=bool(row.get("tmp_noexec")))

    def manifest(self, row, placeholders, signature):
        """Writes the row's manifest body and returns its path."""
        manifest_row = row["manifest"]
        path = self.dir / ("%s.manifest" % row["name"])
        if "raw" in manifest_row:
            body = fill(manifest_row["raw"], placeholders).encode("utf-8")
        else:
            body = self.template_manifest(row, manifest_row, placeholders, signature, path)
        if "numbers_mib" in manifest_row:
            # A last member of that many MiB of small numbers, which the
            # setup never reads.
            count = manifest_row["numbers_mib"] << 19
            body = body.rstrip()[:-1] + b',"history":[' + b"0," * count + b"0]}\n"
        if manifest_row.get("bom"):
            body = b"\xef\xbb\xbf" + body
        path.write_bytes(body)
        return path

    def template_manifest(self, row, manifest_row, placeholders, signature, path):
        """The manifest of the row's version, setup address and signature,
        with the members `manifest_row` leaves out or replaces."""
        version = row.get("version")
        omit = manifest_row.get("omit", [])
        # A version with a NUL cannot be passed to the tool as an argument.
        well_formed = version is not None and "\0" not in version and not omit and \
            "signature_field" not in manifest_row and "signature_field_repeat" not in manifest_row
        if well_formed and self.options.release_tool and row["setup"].get("signature") == "good" \
                and publishable_version(version):
            # The publishers' tool writes the manifests it can; it refuses
            # anything the setup would refuse, and versions users would see
            # wrong, so only well-formed ones. The test setups are signed
            # without a version in the trusted comment.
            made_manifest = path.with_name(path.name + ".made")
            setup_file = signature.with_name(signature.name.removesuffix(".good.minisig"))
            run_tool([self.options.release_tool, "make", "--version", version,
                      "--url", placeholders["setup_url"], "--minisig", str(signature),
                      "--setup", str(setup_file), "--public-key", str(self.signer.public_key),
                      "--allow-version-mismatch", "--force", "--output", str(made_manifest)])
            return made_manifest.read_bytes()
        windows_entry = {}
        if "url" not in omit:
            windows_entry["url"] = placeholders["setup_url"]
        if "signature" not in omit:
            windows_entry["signature"] = manifest_row.get("signature_field") or base64.b64encode(
                signature.read_bytes()).decode("ascii")
        if "signature_field_repeat" in manifest_row:
            repeated, mib = manifest_row["signature_field_repeat"]
            windows_entry["signature"] = repeated * ((mib << 20) // len(repeated))
        manifest_document = {"platforms": {"windows-x86_64": windows_entry}}
        if version is not None:
            manifest_document = {"version": version, **manifest_document}
        return (json.dumps(manifest_document, ensure_ascii=False, indent=2) + "\n").encode("utf-8")
