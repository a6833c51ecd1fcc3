#!/usr/bin/env bash
# The release routine's part of tools/testing/test-release.sh, run while the local
# update host serves WORK/routes.json on PORT (loopback.py serve): in COPY, a
# clone of this tree, one good release, checked whole as users download it;
# the table of refusals, each with its English line and no upload after it;
# a second release over the first; a rollback to the first, and one refused.
# Every upload goes through the settings' upload function, which puts the file
# into WORK/update-host, adds its route and records its address in
# WORK/uploads.log (or, for the address that LOSE names, only records it).
#
#   tools/testing/test-release-routine.sh WORK COPY PORT
set -euo pipefail
work=$1 copy=$2 port=$3
origin="https://127.0.0.1:$port"
update_url="$origin/surum/latest.json"
routine="$copy/tools/release-routine.sh"
keys="$work/keys"
uploads="$work/uploads.log"
first_version=1.4.2-release-test
second_version=1.4.3-release-test

fail() {
  echo "test-release: FAIL: $*" >&2
  exit 1
}
# fail_after LOG MESSAGE...: LOG, then the failure, so that it comes last.
fail_after() {
  cat "$1" >&2
  shift
  fail "$@"
}

# settings VERSION FILE [LINE...]: settings for VERSION (a setup of its own,
# at an address of its own), with the extra lines at the end.
settings() {
  local version=$1 file=$2
  shift 2
  local setup="$work/setups/ZEFORA_${version}_setup.exe"
  if [ ! -f "$setup" ]; then
    mkdir -p "$work/setups"
    openssl rand -out "$setup" $((1024 * 1024 + RANDOM))
  fi
  {
    printf '%s=%q\n' VERSION "$version" UPDATE_URL "$update_url" SETUP "$setup" \
      SETUP_URL "$origin/dosyalar/$version/ZEFORA_${version}_setup.exe" \
      PUBLISH_URL "$origin/dosyalar/$version" \
      RELEASE_KEY "$keys/release.key" RELEASE_PUB "$keys/release.pub" \
      SIGNING_CA "$keys/signing-ca.pem" UPDATE_CA "$work/certificates/ca.pem" \
      LIVE_CHECK_SECONDS 3 host "$work/update-host" routes "$work/routes.json" \
      uploads "$uploads" origin "$origin" LOSE ""
    printf 'SIGNING_OPTIONS=(-certs %q -key %q)\n' "$keys/signer.pem" "$keys/signer.key"
    cat <<'EOF'
upload() {  # into the local update host's folder, by the address's path, and its route
  echo "$2" >>"$uploads"
  [ "$2" != "$LOSE" ] || return 0
  local path=${2#"$origin"}
  mkdir -p "$host$(dirname "$path")"
  cp "$1" "$host$path"
  jq --arg path "$path" --arg file "$host$path" '.routes[$path] = {body_file: $file}' \
    "$routes" >"$routes.new"
  mv "$routes.new" "$routes"
}
EOF
    if [ $# -gt 0 ]; then printf '%s\n' "$@"; fi
  } >"$file"
}

# release NAME SETTINGS [OPTION...]: the routine, its output in WORK/NAME.log;
# the routine's exit status in $status, its uploads in $uploaded.
release() {
  local name=$1
  shift
  : >"$uploads"
  status=0
  (cd "$copy" && rm -rf dist && timeout --kill-after=10 600 bash "$routine" "$@") \
    >"$work/$name.log" 2>&1 || status=$?
  uploaded=$(cat "$uploads")
}
published=(zefora-kurulum.exe SHA256SUMS SHA256SUMS.minisig RELEASE zefora-kurulum.cdx.json LICENSE
  THIRD-PARTY-NOTICES release.pub latest.json)
# The addresses a whole release uploads to, in order.
whole_release() {  # VERSION
  local base="$origin/dosyalar/$1"
  echo "$base/ZEFORA_$1_setup.exe"
  printf "$base/%s\n" "${published[@]}"
  echo "$update_url"
}
served_manifest() { curl -sS --max-time 30 --cacert "$work/certificates/ca.pem" "$update_url"; }

echo "== release: the routine, a good release ($first_version)"
# The good releases give the host time; the refusals wait 3 s at most.
settings "$first_version" "$work/first.sh" LIVE_CHECK_SECONDS=60
release first "$work/first.sh"
[ "$status" -eq 0 ] || fail_after "$work/first.log" "the good release $first_version ended with $status"
# The routine's own output: no build or signing tool lines.
cat "$work/first.log"
! grep -Eq '^(\[[0-9]+/[0-9]+\] |-- |Succeeded|Signature verification)' "$work/first.log" ||
  fail "the build's or the signing tool's output reached the routine's"
[ "$uploaded" = "$(whole_release "$first_version")" ] ||
  fail "the good release uploaded, in this order:"$'\n'"$uploaded"
grep -q '^== 2\. Build the release executable and the release tool, and install both into dist/\.$' \
  "$work/first.log" || fail "the step headings are not shown whole"
grep -q '^== 3\. Check it: size, imports, no resources, unsigned; the update address and key it was built with\. Its SHA-256 is what a rebuild gives\.$' \
  "$work/first.log" || fail "a heading of two lines is not shown whole"
[ "$(grep -c 'name no time stamp server' "$work/first.log")" -eq 2 ] ||
  fail "the time stamp warning is not given at the start and again in the summary"
for url in $(whole_release "$first_version"); do
  grep -qF "    $url  sha256 " "$work/first.log" || fail "the summary leaves out $url"
done
cp -R "$copy/dist/publish" "$work/first-published"

echo "== release: the published set, as users download it"
downloaded="$work/downloaded"
mkdir -p "$downloaded"
for url in $(whole_release "$first_version" | sed '$d'); do
  curl -sS --fail --max-time 60 --cacert "$work/certificates/ca.pem" -o "$downloaded/${url##*/}" "$url" ||
    fail "the host does not serve $url"
done
minisign -Vm "$downloaded/SHA256SUMS" -p "$keys/release.pub" >/dev/null ||
  fail "the downloaded SHA256SUMS does not verify against the release key"
(cd "$downloaded" && sha256sum --quiet -c SHA256SUMS) || fail "sha256sum -c fails on the downloads"
listed=$(cut -d' ' -f3 "$downloaded/SHA256SUMS" | sort | paste -sd ' ')
expected=$(printf '%s\n' "ZEFORA_${first_version}_setup.exe" "${published[@]}" |
  grep -vx 'SHA256SUMS\(.minisig\)\{0,1\}' | sort | paste -sd ' ')
[ "$listed" = "$expected" ] || fail "SHA256SUMS lists \"$listed\", not \"$expected\""
cmp "$downloaded/latest.json" <(served_manifest) || fail "the live manifest is not the published one"
cmp "$downloaded/release.pub" "$keys/release.pub" || fail "release.pub is not the release key"

echo "== release: RELEASE, the tag, the SBOM"
commit=$(git -C "$copy" rev-parse HEAD)
[ "$(git -C "$copy" cat-file -t "v$first_version")" = tag ] || fail "v$first_version is not annotated"
[ "$(git -C "$copy" rev-parse "v$first_version^{commit}")" = "$commit" ] ||
  fail "v$first_version does not name the released commit"
field() { sed -n "s/^$1: //p" "$downloaded/RELEASE"; }
# As inspect and minisign's comment give it.
key_id=$(head -n 1 "$keys/release.pub" | awk '{print $NF}')
package_version() { dpkg-query -W -f='${Version}' "$1"; }
gcc_version=$(package_version gcc-mingw-w64-x86-64-posix)
runtime_version=$(package_version mingw-w64-x86-64-dev)
sodium_version=$(sed -n 's/^version=//p' "$copy/tools/sodium/fetch-sodium-source.sh")
while IFS='|' read -r name value; do
  [ "$(field "$name")" = "$value" ] || fail "RELEASE has $name \"$(field "$name")\", not \"$value\""
done <<EOF
version|$first_version
commit|$commit
tag|v$first_version
update address|$update_url
key id|$key_id
compiler|x86_64-w64-mingw32-g++-posix 12-posix (g++-mingw-w64-x86-64-posix $(package_version g++-mingw-w64-x86-64-posix))
MinGW-w64 runtime|mingw-w64-x86-64-dev $runtime_version
libsodium|$sodium_version
EOF
for name in zefora-kurulum.exe "ZEFORA_${first_version}_setup.exe" latest.json LICENSE \
  THIRD-PARTY-NOTICES release.pub zefora-kurulum.cdx.json; do
  grep -qx "  $(sha256sum <"$downloaded/$name" | cut -d' ' -f1)  $name" "$downloaded/RELEASE" ||
    fail "RELEASE does not give the SHA-256 of $name"
done
sbom="$downloaded/zefora-kurulum.cdx.json"
bash "$copy/tools/sbom-validator/validate-sbom.sh" "$sbom" || fail "the SBOM is not valid CycloneDX"
[ "$(jq -r '.metadata.component.hashes[] | select(.alg == "SHA-256") | .content' "$sbom")" = \
  "$(sha256sum <"$downloaded/zefora-kurulum.exe" | cut -d' ' -f1)" ] ||
  fail "the SBOM gives another SHA-256 for the executable"
while IFS='|' read -r ref version licence; do
  shown=$(jq -r --arg ref "$ref" '.components[] | select(."bom-ref" == $ref) |
    "\(.version)|\(.licenses[0].expression)"' "$sbom")
  [ "$shown" = "$version|$licence" ] || fail "the SBOM has $ref as \"$shown\""
done <<EOF
libsodium|$sodium_version|ISC AND BSD-2-Clause AND CC0-1.0
mingw-w64-crt|$runtime_version|ZPL-2.1 AND LicenseRef-public-domain
winpthreads|$runtime_version|MIT AND BSD-3-Clause AND LicenseRef-public-domain
libgcc|$gcc_version|GPL-3.0-or-later WITH GCC-exception-3.1
libstdc++|$(package_version g++-mingw-w64-x86-64-posix)|GPL-3.0-or-later WITH GCC-exception-3.1
EOF
echo "  ok: the whole set served as published, sha256 -c on the downloads, RELEASE, the" \
  "annotated tag, the SBOM valid with the build's versions"

echo "== release: again, without rm -rf dist"
status=0
(cd "$copy" && timeout 60 bash "$routine" "$work/first.sh") >"$work/again.log" 2>&1 || status=$?
[ "$status" -eq 1 ] && grep -q 'dist/ is there from an earlier run' "$work/again.log" ||
  fail_after "$work/again.log" "the routine ran over the dist/ of the first run"

echo "== release: refused, each with its reason and no upload after it"
# A setup served at an address no manifest names, and the copy's commit
# before last, for the rows below.
stray="/dosyalar/stray/ZEFORA_stray_setup.exe"
mkdir -p "$work/update-host/dosyalar/stray"
head -c 1000 /dev/urandom >"$work/update-host$stray"
jq --arg path "$stray" --arg file "$work/update-host$stray" '.routes[$path] = {body_file: $file}' \
  "$work/routes.json" >"$work/routes.new" && mv "$work/routes.new" "$work/routes.json"
first_setup_path="/dosyalar/$first_version/ZEFORA_${first_version}_setup.exe"
# row | extra settings | what the row changes first | the line expected | uploads | options
while IFS='|' read -r row extra prepare expected uploads_expected options; do
  [ -n "$row" ] || continue
  settings "1.4.3-$row" "$work/$row.sh" "$extra"
  cp "$work/routes.json" "$work/routes.kept"
  (cd "$copy" && eval "$prepare")
  # shellcheck disable=SC2086 # (options: none, or one word)
  release "$row" $options "$work/$row.sh"
  case $uploads_expected in
    none) wanted="" ;;
    setup) wanted=$(whole_release "1.4.3-$row" | head -n 1) ;;
    all) wanted=$(whole_release "1.4.3-$row") ;;
  esac
  if [ "$status" -ne 1 ] || ! grep -qF -- "$expected" "$work/$row.log" || [ "$uploaded" != "$wanted" ]; then
    fail_after "$work/$row.log" "row $row: the routine gave $status (output above) and uploaded" \
      "\"$uploaded\", not \"$wanted\", or did not say \"$expected\""
  fi
  echo "  ok: $row: $(grep -F -m 1 -- "$expected" "$work/$row.log")"
  [ "$row" != lost-setup ] || cp "$copy/dist/publish/latest.json" "$work/lost-setup.json"
  # Each row leaves the copy and the host as it found them.
  (cd "$copy" && git checkout -q -- . && git clean -qfd)
  if [ "$row" = tag-elsewhere ]; then git -C "$copy" tag -d v1.4.3-tag-elsewhere >/dev/null; fi
  mv "$work/routes.kept" "$work/routes.json"
done <<EOF
crlf||sed -i 's/\$/\r/' "$work/crlf.sh"|has CR LF line ends (line 1 first)|none
string-options||sed -i 's/^SIGNING_OPTIONS=.*/SIGNING_OPTIONS="-certs a -key b"/' "$work/string-options.sh"|SIGNING_OPTIONS is a string, not an array|none
changed-file||echo changed >>LICENSE|the commit does not hold (LICENSE)|none
untracked-file||echo notes >notes.txt|the commit does not hold (notes.txt)|none
tag-elsewhere||git tag -a v1.4.3-tag-elsewhere -m elsewhere HEAD~1|the tag v1.4.3-tag-elsewhere names commit|none
update-address|SETUP_URL=$update_url||SETUP_URL is the update address|none
credentials|UPDATE_URL=https://deploy:pw@127.0.0.1:$port/surum/latest.json||Build settings refused: ZEFORA_UPDATE_URL holds user information before the|none
live-version|VERSION=$first_version||is the version users get now from $update_url|none
named-by-live|SETUP_URL=$origin$first_setup_path|jq 'del(.routes["$first_setup_path"])' "$work/routes.json" >"$work/routes.new" && mv "$work/routes.new" "$work/routes.json"|is the setup address of the live release ("$first_version")|none
already-served|SETUP_URL=$origin$stray||already serves a file (HTTP 200 (OK), 1000 bytes|none
republish-other-bytes|SETUP_URL=$origin$stray||already serves a file (HTTP 200 (OK), 1000 bytes|none|--republish
lost-setup|LOSE=$origin/dosyalar/1.4.3-lost-setup/ZEFORA_1.4.3-lost-setup_setup.exe||answers HTTP 404 (Not Found), not ZEFORA_1.4.3-lost-setup_setup.exe|setup
stale-manifest|LOSE=$update_url||still serves version "$first_version"|all
EOF
cmp "$work/first-published/latest.json" <(served_manifest) ||
  fail "after the refusals, the host serves another manifest than the first release's"
grep -qF "to put it back: tools/release-routine.sh --rollback $work/stale-manifest.sh dist/live-before.json" \
  "$work/stale-manifest.log" || fail "the stale manifest's stop gives no rollback"

echo "== release: a second release over the first ($second_version)"
settings "$second_version" "$work/second.sh" LIVE_CHECK_SECONDS=60
release second "$work/second.sh"
[ "$status" -eq 0 ] || fail_after "$work/second.log" "the second release ended with $status"
[ "$uploaded" = "$(whole_release "$second_version")" ] ||
  fail "the second release uploaded, in this order:"$'\n'"$uploaded"
cmp "$copy/dist/publish/latest.json" <(served_manifest) || fail "the second release is not live"
echo "  ok: live"

echo "== release: rollback"
# To the manifest of the lost setup upload, whose setup address serves nothing:
# refused before the upload.
status=0
(cd "$copy" && : >"$uploads" &&
  timeout --kill-after=10 600 bash "$routine" --rollback "$work/second.sh" "$work/lost-setup.json") \
  >"$work/rollback-refused.log" 2>&1 || status=$?
if [ "$status" -ne 1 ] || [ -s "$uploads" ] ||
  ! grep -q '^release-routine: stopped at "2\. Run what the setup will do' "$work/rollback-refused.log"; then
  fail_after "$work/rollback-refused.log" "the rollback to a manifest whose setup is gone gave" \
    "$status and uploaded \"$(cat "$uploads")\""
fi
cmp "$copy/dist/publish/latest.json" <(served_manifest) || fail "a refused rollback changed the live manifest"
echo "  ok: refused: $(grep -m 1 '^release-routine: stopped' "$work/rollback-refused.log")"
status=0
(cd "$copy" && : >"$uploads" && timeout --kill-after=10 600 bash "$routine" --rollback \
  "$work/second.sh" "$work/first-published/latest.json") >"$work/rollback.log" 2>&1 || status=$?
[ "$status" -eq 0 ] && [ "$(cat "$uploads")" = "$update_url" ] ||
  fail_after "$work/rollback.log" "the rollback gave $status and uploaded \"$(cat "$uploads")\""
cmp "$work/first-published/latest.json" <(served_manifest) || fail "the rollback is not live"
echo "  ok: $first_version is live again"

echo "== release: the first release again, with --republish"
release republish --republish "$work/first.sh"
[ "$status" -eq 0 ] ||
  fail_after "$work/republish.log" "--republish of the live release ended with $status"
cmp "$work/first-published/latest.json" <(served_manifest) || fail "--republish changed the manifest"
grep -q 'serves this setup already' "$work/republish.log" || fail "--republish did not say so"
echo "  ok: the same manifest, live"
