#!/usr/bin/env bash
# The release part of the test run. In a fresh copy of this tree (what git
# tracks, at a path with a space) it runs the README's release routine
# (tools/release-routine.sh) twice, the second time after rm -rf dist, with
# throwaway keys (a minisign key pair, and an Authenticode certificate from a
# CA made on the spot) against a local update server; before that, it sees
# the routine refuse settings that lack variables and files, and print its
# usage. It checks what was published (SHA256SUMS and its signature, the
# notices, the settings that inspect reads from the signed and unsigned
# executable). Then, later and in a second fresh copy at another path, it
# builds the release executable again and, in the end, compares the two
# SHA-256. Meanwhile it checks the signed executable (it verifies
# against the throwaway CA and not against another; headers, sections and
# imports are those of the unsigned file; taking the signature off gives the
# unsigned bytes back; the executable check refuses the wrong kind of file)
# and runs it under Wine 8 and Wine 10 through the good release scenario. Needs the windows
# build of tools/test-windows.sh (window probe, CA helper, test setup, planted
# DLLs, a program that imports them and the file swapper) and the Wine prefix
# it boots. Stops what it
# started, also on failure.
#
#   tools/test-release.sh            (from tools/test.sh, or on its own)
#
# ZEFORA_RELEASE_TEST_PORT: the port of the release builds' update address
# (default 47447).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work="$root/build/release-test"
windows="$root/build/windows"
port=${ZEFORA_RELEASE_TEST_PORT:-47447}
update_url="https://127.0.0.1:$port/surum/latest.json"
version=1.4.2-release-test
setup_path="/dosyalar/ZEFORA_${version}_setup.exe"
objdump=x86_64-w64-mingw32-objdump

planted="$windows/tests/end_to_end/planted-dlls"
for needed in "$windows/tests/end_to_end/window_probe.exe" \
  "$windows/tests/end_to_end/trust_test_ca.exe" "$windows/tests/zefora_test_setup.exe" \
  "$planted/winhttp.dll" "$planted/comctl32.dll" "$planted/planted_any.dll" \
  "$windows/tests/zefora_static_imports.exe" "$windows/tests/end_to_end/load_by_name.exe" \
  "$windows/tests/zefora_test_file_swapper.exe"; do
  if [ ! -f "$needed" ]; then
    echo "test-release: $needed is missing; tools/test-windows.sh builds it" >&2
    exit 1
  fi
done

fail() {
  echo "test-release: FAIL: $*" >&2
  exit 1
}
# The Wine prefixes of the scenario below, one for each Wine, are copies of
# those the Windows tests copy theirs from.
wines=(8 10)
for wine in "${wines[@]}"; do
  [ -f "$windows/wine$wine-template/system.reg" ] ||
    fail "$windows/wine$wine-template is no Wine prefix; tools/test-windows.sh makes it"
done

rm -rf "$work"
mkdir -p "$work"

# A fresh copy of this tree as a clone has it (the tracked files, as they are
# now, but for ones deleted in it), with the fetched libsodium source beside
# it.
copy_tree() {  # destination
  mkdir -p "$1/build/sources"
  # An if, not `[ -e ] &&`: a deleted file last in the list would otherwise
  # end the loop, and under pipefail the copy, with 1.
  git ls-files -z --cached |
    while IFS= read -r -d '' path; do
      if [ -e "$path" ]; then printf '%s\0' "$path"; fi
    done | tar --null -T - -cf - | tar -C "$1" -xf -
  cp -R build/sources/libsodium "$1/build/sources/"
}

echo "== release: throwaway keys and a local update host"
keys="$work/keys"
mkdir -p "$keys"
minisign -G -W -f -p "$keys/release.pub" -s "$keys/release.key" >/dev/null
cat >"$keys/openssl.cnf" <<'EOF'
[req]
distinguished_name = name
prompt = no
[name]
CN = placeholder
[ca]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[signer]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF
make_ca() {  # name, common name
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -config "$keys/openssl.cnf" \
    -extensions ca -subj "/CN=$2" -keyout "$keys/$1.key" -out "$keys/$1.pem" 2>/dev/null
}
make_ca signing-ca "ZEFORA throwaway test CA"
make_ca other-ca "A CA the signature does not come from"
openssl req -newkey rsa:2048 -nodes -sha256 -config "$keys/openssl.cnf" \
  -subj "/CN=ZEFORA throwaway code signing" -keyout "$keys/signer.key" -out "$keys/signer.csr" \
  2>/dev/null
openssl x509 -req -sha256 -days 1 -in "$keys/signer.csr" -CA "$keys/signing-ca.pem" \
  -CAkey "$keys/signing-ca.key" -CAcreateserial -extfile "$keys/openssl.cnf" -extensions signer \
  -out "$keys/signer.pem" 2>/dev/null

certificates="$work/certificates"
bash tests/support/make_test_certificates.sh "$certificates"
host="$work/update-host"
mkdir -p "$host"
cat >"$work/routes.json" <<EOF
{"routes": {
  "/surum/latest.json": {"body_file": "$host/surum/latest.json"},
  "$setup_path": {"body_file": "$host$setup_path"}
}}
EOF
openssl rand -out "$work/ZEFORA_${version}_setup.exe" $((3 * 1024 * 1024))

# At a path with a space: the whole routine must build and install there.
first="$work/first copy/zefora"
echo "== release: the README's release routine in a fresh copy ($first)"
copy_tree "$first"
{
  printf '%s=%q\n' VERSION "$version" UPDATE_URL "$update_url" \
    SETUP "$work/ZEFORA_${version}_setup.exe" SETUP_URL "https://127.0.0.1:$port$setup_path" \
    RELEASE_KEY "$keys/release.key" RELEASE_PUB "$keys/release.pub" \
    SIGNING_CA "$keys/signing-ca.pem" UPDATE_CA "$certificates/ca.pem" \
    update_host "$host" update_origin "https://127.0.0.1:$port"
  printf 'SIGNING_OPTIONS=(-certs %q -key %q)\n' "$keys/signer.pem" "$keys/signer.key"
  cat <<'EOF'
upload() {  # into the local update host's folder, by the address's path
  local path=${2#"$update_origin"}
  mkdir -p "$update_host$(dirname "$path")"
  cp "$1" "$update_host$path"
}
EOF
} >"$work/settings.sh"
routine="$first/tools/release-routine.sh"
# Refused before anything is built: settings without a variable, with an
# empty one, naming a missing file; and the usage without arguments.
status=0
output=$(bash "$routine" 2>&1) || status=$?
if [ "$status" -ne 2 ] || ! grep -q '^  UPDATE_CA ' <<<"$output"; then
  fail "the routine without arguments gave $status and:"$'\n'"$output"
fi
grep -Ev '^(VERSION|SETUP)=' "$work/settings.sh" >"$work/lacking-settings.sh"
printf 'VERSION=\nSETUP=%q\n' "$work/no-such-setup.exe" >>"$work/lacking-settings.sh"
status=0
output=$(bash "$routine" "$work/lacking-settings.sh" 2>&1) || status=$?
expected="  VERSION is empty
  SETUP: no such file: $work/no-such-setup.exe"
if [ "$status" -ne 1 ] || [ "$(sed 1d <<<"$output")" != "$expected" ] || [ -e "$first/dist" ] ||
  [ -e "$first/build/windows-release" ]; then
  fail "the routine with lacking settings gave $status and:"$'\n'"$output"
fi

# The routine runs while the local update host serves (its port may be held by
# another run of this stage for a while: the server waits for it), twice in
# the same copy, and the server stops afterwards; preflight trusts the host's
# test CA through the settings.
cat >"$work/two-runs.sh" <<'EOF'
set -euo pipefail
routine=$1 settings=$2 copy=$3
bash "$routine" "$settings"
echo "== release: again, without rm -rf dist"
if bash "$routine" "$settings"; then
  echo "the routine ran over the dist/ of the first run" >&2
  exit 1
fi
rm -rf "$copy/dist"
echo "== release: again, after rm -rf dist"
bash "$routine" "$settings"
EOF
if ! python3 tests/support/loopback.py serve --name update-host --work-dir "$work" \
  --routes "$work/routes.json" --certificate "$certificates/server" --port "$port" \
  --log "$work/requests.jsonl" --deadline 1800 -- \
  env ZEFORA_JOBS="${ZEFORA_JOBS:-$(nproc)}" \
  bash "$work/two-runs.sh" "$routine" "$work/settings.sh" "$first" >"$work/routine.log" 2>&1; then
  tail -n 60 "$work/routine.log" >&2
  fail "the release routine, or the local update host it runs with, stopped" \
    "(whole log: $work/routine.log)"
fi
# The routine's own output, without the build tools' progress lines.
grep -Ev '^(-- |\[[0-9]+/[0-9]+\] |ninja: )' "$work/routine.log"
served=$(python3 tests/support/loopback.py requested "$work/requests.jsonl" | paste -sd ' ')
once="$setup_path /surum/latest.json $setup_path"
[ "$served" = "$once $once" ] ||
  fail "the routine's preflights asked the update host for \"$served\", not twice for the" \
    "setup (named by the local manifest), then the manifest and the setup"
[ "$(grep -c 'name no time stamp server' "$work/routine.log")" -eq 2 ] ||
  fail "signing without a time stamp server gave no warning"

unsigned="$first/dist/bin/zefora-kurulum.exe"
signed="$first/dist/publish/zefora-kurulum.exe"
tool="$first/dist/bin/zefora-release"

echo "== release: what was published"
publish="$first/dist/publish"
[ -f "$publish/THIRD-PARTY-NOTICES" ] || fail "THIRD-PARTY-NOTICES is not in dist/publish/"
minisign -Vm "$publish/SHA256SUMS" -p "$keys/release.pub" >/dev/null ||
  fail "SHA256SUMS does not verify against the release key"
(cd "$publish" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the files"
[ "$(cut -d' ' -f3 "$publish/SHA256SUMS" | paste -sd ' ')" = \
  "zefora-kurulum.exe setup.exe latest.json" ] || fail "SHA256SUMS lists other files"
# minisign's comment leaves out leading zeros; inspect shows all 16 digits.
key_id=$(head -n 1 "$keys/release.pub" | awk '{printf "%016s", $NF}' | tr ' ' 0)
for exe in "$unsigned" "$signed"; do
  shown=$("$tool" inspect "$exe") || fail "inspect refused $exe"
  [ "$shown" = "update address: $update_url"$'\n'"key id: $key_id" ] ||
    fail "inspect read from $exe:"$'\n'"$shown"
done
status=0
"$tool" inspect "$signed" --update-url "https://127.0.0.1:1/surum/latest.json" \
  >/dev/null 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "inspect took another update address for the signed executable's"
echo "  ok: SHA256SUMS signed and matching, notices beside the executable, inspect reads" \
  "$update_url and $key_id from both"

echo "== release: a second build, later, in another fresh copy ($work/second-copy/at/another/path)," \
  "while the signed executable is checked"
second="$work/second-copy/at/another/path"
copy_tree "$second"
# In a process group of its own (set -m), so that an early end of this script
# stops the whole build.
set -m
(
  cd "$second"
  cmake --preset windows-release -DZEFORA_UPDATE_URL="$update_url" \
    -DZEFORA_PUBLIC_KEY="$keys/release.pub" >"$work/second-configure.log" 2>&1 ||
    { tail -n 40 "$work/second-configure.log" >&2; exit 1; }
  cmake --build --preset windows-release >"$work/second-build.log" 2>&1 ||
    { tail -n 40 "$work/second-build.log" >&2; exit 1; }
) &
second_build=$!
set +m
trap 'kill -- -"$second_build" 2>/dev/null || true' EXIT

echo "== release: the signed executable"
if osslsigncode verify -CAfile "$keys/other-ca.pem" -in "$signed" >"$work/other-ca.log" 2>&1; then
  fail "the signature verifies against a CA it does not come from"
fi
headers() {  # the file's headers, but for the fields that signing sets
  "$objdump" -p -h "$1" | sed 1,2d | grep -Ev '^(CheckSum[[:space:]]|Entry 4 )'
}
diff <(headers "$unsigned") <(headers "$signed") >&2 ||
  fail "signing changed more than the checksum and the certificate table entry"
osslsigncode remove-signature -in "$signed" -out "$work/signature-removed.exe" >/dev/null
cmp "$work/signature-removed.exe" "$unsigned" ||
  fail "taking the signature off does not give the unsigned bytes back"
head -c 8 /dev/zero | cat "$signed" - >"$work/signed-then-appended.exe"
# args | file | what the check must say
while IFS='|' read -r args file expected; do
  status=0
  # shellcheck disable=SC2086
  output=$(bash tools/check-windows-executable.sh $args "$file" 2>&1) || status=$?
  if [ "$status" -ne 1 ] || ! grep -qF -- "$expected" <<<"$output"; then
    fail "check-windows-executable.sh $args $(basename "$file") gave $status and:"$'\n'"$output"
  fi
done <<EOF
--signed|$unsigned|FAIL: has no certificate table: not signed
|$signed|FAIL: has a certificate table (a signed file?)
--signed|$work/signed-then-appended.exe|FAIL: the certificate table
EOF
echo "  ok: headers, sections and imports unchanged; the signature comes off; refused" \
  "against another CA"

for wine in "${wines[@]}"; do
  echo "== release: the signed executable under Wine $wine, through the good release scenario"
  ZEFORA_WINE=$wine ZEFORA_WINE_TEMPLATE="$windows/wine$wine-template" \
    timeout --kill-after=30 900 python3 tests/end_to_end/run_scenarios.py --target windows \
    --only good_release --program "$signed" --port "$port" \
    --public-key "$keys/release.pub" --secret-key "$keys/release.key" --release-tool "$tool" \
    --work-dir "$work/end-to-end-wine$wine" --wine-prefix "$work/end-to-end-wine$wine/wine-prefix" \
    --probe "$windows/tests/end_to_end/window_probe.exe" \
    --trust-tool "$windows/tests/end_to_end/trust_test_ca.exe" \
    --test-setup "$windows/tests/zefora_test_setup.exe" \
    --screenshots "$work/screenshots-wine$wine" \
    --planted-dlls "$planted/winhttp.dll" "$planted/comctl32.dll" \
    --importing-program "$windows/tests/zefora_static_imports.exe" \
    --planted-any-dll "$planted/planted_any.dll" \
    --load-by-name "$windows/tests/end_to_end/load_by_name.exe" \
    --file-swapper "$windows/tests/zefora_test_file_swapper.exe"
done

echo "== release: the two release builds compared"
wait "$second_build" || fail "the second release build failed"
rebuilt="$second/build/windows-release/bin/zefora-kurulum.exe"
first_sum=$(sha256sum <"$unsigned" | cut -d' ' -f1)
second_sum=$(sha256sum <"$rebuilt" | cut -d' ' -f1)
echo "  first:  $first_sum  $(stat -c %s "$unsigned") bytes  $(stat -c %y "$unsigned")"
echo "  second: $second_sum  $(stat -c %s "$rebuilt") bytes  $(stat -c %y "$rebuilt")"
if [ "$first_sum" != "$second_sum" ]; then
  cmp -l "$unsigned" "$rebuilt" | head -n 20 >&2 || true
  fail "two release builds of the same tree differ"
fi
echo "  ok: byte-identical"
