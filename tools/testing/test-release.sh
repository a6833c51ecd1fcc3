#!/usr/bin/env bash
# The release part of the test run. In a fresh clone of this tree (what git
# tracks, as it is now, committed at a path with a space) it runs the README's
# release routine (tools/release-routine.sh) with throwaway keys (a minisign
# key pair, and an Authenticode certificate from a CA made on the spot)
# against a local HTTPS update host whose upload function records every
# upload (tools/testing/test-release-routine.sh): one good release, whose whole
# published set is downloaded and checked (sha256sum -c, RELEASE, the tag,
# the SBOM through the CycloneDX validator); a table of refusals, each with
# its English line and no upload after it; a second release, a rollback and a
# republication. Before that, it sees the routine refuse settings that lack
# variables and files, and print its usage. It checks the settings that
# inspect reads from the signed and unsigned executable. Then, later and in a
# second fresh copy at another path, it builds the release executable again
# and, in the end, compares the two SHA-256. Meanwhile it checks the signed
# executable (it verifies against the throwaway CA and not against another;
# headers, sections and imports are those of the unsigned file; taking the
# signature off gives the unsigned bytes back; the executable check refuses
# the wrong kind of file) and runs it under Wine 8 and Wine 10 through the
# good release scenario. Needs the windows build of tools/testing/test-windows.sh (window probe, CA
# helper, test setup, planted DLLs, a program that imports them and the file
# swapper), the Wine prefixes it boots, and the SBOM validator
# (tools/sbom-validator/fetch-sbom-validator.sh). Stops what it started, also on failure.
#
#   tools/testing/test-release.sh            (from tools/test.sh, or on its own)
#
# ZEFORA_RELEASE_TEST_PORT: the port of the release builds' update address
# (default 47447).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
work="$root/build/release-test"
windows="$root/build/windows"
port=${ZEFORA_RELEASE_TEST_PORT:-47447}
update_url="https://127.0.0.1:$port/surum/latest.json"
objdump=x86_64-w64-mingw32-objdump

planted="$windows/tests/end_to_end/planted-dlls"
for needed in "$windows/tests/end_to_end/window_probe.exe" \
  "$windows/tests/end_to_end/trust_test_ca.exe" "$windows/tests/zefora_test_setup.exe" \
  "$planted/winhttp.dll" "$planted/comctl32.dll" "$planted/planted_any.dll" \
  "$windows/tests/zefora_static_imports.exe" "$windows/tests/end_to_end/load_by_name.exe" \
  "$windows/tests/zefora_test_file_swapper.exe" \
  build/sbom-validator/node_modules/@cyclonedx/cyclonedx-library/package.json; do
  if [ ! -f "$needed" ]; then
    echo "test-release: $needed is missing; tools/testing/test-windows.sh builds it" \
      "(tools/sbom-validator/fetch-sbom-validator.sh fetches the validator)" >&2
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
    fail "$windows/wine$wine-template is no Wine prefix; tools/testing/test-windows.sh makes it"
done

rm -rf "$work"
mkdir -p "$work"

# A fresh copy of this tree as a clone has it (the tracked files, as they are
# now, but for ones deleted in it), committed in a repository of its own on
# top of an empty commit (so that a tag can name another commit), with the
# fetched libsodium source and SBOM validator beside it.
copy_tree() {  # destination
  mkdir -p "$1/build/sources"
  # An if, not `[ -e ] &&`: a deleted file last in the list would otherwise
  # end the loop, and under pipefail the copy, with 1.
  git ls-files -z --cached |
    while IFS= read -r -d '' path; do
      if [ -e "$path" ]; then printf '%s\0' "$path"; fi
    done | tar --null -T - -cf - | tar -C "$1" -xf -
  cp -R build/sources/libsodium "$1/build/sources/"
  cp -R build/sbom-validator "$1/build/"
  (
    cd "$1"
    git init -q
    git config user.name "Release test"
    git config user.email "release-test@zefora.invalid"
    git commit -q --allow-empty -m "before the release"
    git add -A
    git commit -q -m "the tree under test"
  )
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
mkdir -p "$work/update-host"
echo '{"routes": {}}' >"$work/routes.json"

# At a path with a space: the whole routine must build and install there.
first="$work/first copy/zefora"
echo "== release: the README's release routine in a fresh copy ($first)"
copy_tree "$first"
routine="$first/tools/release-routine.sh"
# Refused before anything is built: settings without a variable, with an
# empty one, naming a missing file; and the usage without arguments.
status=0
output=$(bash "$routine" 2>&1) || status=$?
if [ "$status" -ne 2 ] || ! grep -q '^  UPDATE_CA ' <<<"$output"; then
  fail "the routine without arguments gave $status and:"$'\n'"$output"
fi
{
  printf '%s=%q\n' UPDATE_URL "$update_url" SETUP "$work/no-such-setup.exe" VERSION "" \
    SETUP_URL "https://127.0.0.1:$port/dosyalar/x/ZEFORA_x_setup.exe" \
    PUBLISH_URL "https://127.0.0.1:$port/dosyalar/x" RELEASE_KEY "$keys/release.key" \
    RELEASE_PUB "$keys/release.pub" SIGNING_CA "$keys/signing-ca.pem" UPDATE_CA "$certificates/ca.pem"
  echo 'SIGNING_OPTIONS=(-certs a -key b)'
  echo 'upload() { :; }'
} >"$work/lacking-settings.sh"
status=0
output=$(bash "$routine" "$work/lacking-settings.sh" 2>&1) || status=$?
expected="  VERSION is empty
  SETUP: no such file: $work/no-such-setup.exe"
if [ "$status" -ne 1 ] || [ "$(sed 1d <<<"$output")" != "$expected" ] || [ -e "$first/dist" ] ||
  [ -e "$first/build/windows-release" ]; then
  fail "the routine with lacking settings gave $status and:"$'\n'"$output"
fi

# The routine's runs, while the local update host serves (its port may be held
# by another run of this stage for a while: the server waits for it); the
# server stops afterwards.
if ! python3 tests/support/loopback.py serve --name update-host --work-dir "$work" \
  --routes "$work/routes.json" --certificate "$certificates/server" --port "$port" \
  --log "$work/requests.jsonl" --deadline 1800 -- \
  env ZEFORA_JOBS="${ZEFORA_JOBS:-$(nproc)}" \
  bash tools/testing/test-release-routine.sh "$work" "$first" "$port" >"$work/routine.log" 2>&1; then
  tail -n 60 "$work/routine.log" >&2
  fail "the release routine's tests, or the local update host they run with, stopped" \
    "(whole log: $work/routine.log)"
fi
cat "$work/routine.log"

unsigned="$first/dist/bin/zefora-kurulum.exe"
signed="$first/dist/publish/zefora-kurulum.exe"
tool="$first/dist/bin/zefora-release"

echo "== release: the update address and key the executable holds"
# inspect shows the key id as minisign's comment gives it, without leading
# zeros.
key_id=$(head -n 1 "$keys/release.pub" | awk '{print $NF}')
for exe in "$unsigned" "$signed"; do
  shown=$("$tool" inspect "$exe") || fail "inspect refused $exe"
  [ "$shown" = "update address: $update_url"$'\n'"key id: $key_id" ] ||
    fail "inspect read from $exe:"$'\n'"$shown"
done
status=0
"$tool" inspect "$signed" --update-url "https://127.0.0.1:1/surum/latest.json" \
  >/dev/null 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "inspect took another update address for the signed executable's"
echo "  ok: inspect reads $update_url and $key_id from both"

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
