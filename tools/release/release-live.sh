#!/usr/bin/env bash
# What the update host serves, read as users' setups read it (HTTPS, the
# update host's CA, redirects only to https), for the release routine.
#
#   tools/release/release-live.sh unused --ca-file CA --update-url URL --setup-url URL
#                                --version VERSION --setup FILE [--republish]
#                                [--keep FILE]
#       Before anything is uploaded: refuses a setup address equal to the
#       update address, a version equal to the live manifest's, a setup
#       address that the live manifest names or that already answers 200.
#       --republish allows the very same release again: the live version, and
#       a setup address that serves exactly FILE's bytes. --keep: the live
#       manifest, if there is one, into FILE.
#   tools/release/release-live.sh await --ca-file CA --seconds N [--interval S]
#                               [--manifest] URL FILE
#       Asks URL until it serves exactly FILE's bytes, for at most N seconds
#       (a cache in front of the host may take a while), showing what it
#       serves and the time left; then fails naming what it still serves
#       (with --manifest: its version) against FILE, and what to do.
#
# Every refusal is one line on standard error, "release-live: ...". Warnings
# go to standard error, and are also appended to the file that
# ZEFORA_RELEASE_WARNINGS names, if any. Exit codes: 0 passed, 1 refused,
# 2 usage.
set -euo pipefail

usage() {
  sed -n '4,19p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
refuse() {
  echo "release-live: $*" >&2
  exit 1
}
warn() {
  echo "release-live: warning: $*" >&2
  if [ -n "${ZEFORA_RELEASE_WARNINGS:-}" ]; then echo "$*" >>"$ZEFORA_RELEASE_WARNINGS"; fi
}

status_meaning() {  # an HTTP status code, with its meaning where it is a common one
  local meaning
  case $1 in
    200) meaning="OK" ;; 204) meaning="No Content" ;; 206) meaning="Partial Content" ;;
    301) meaning="Moved Permanently" ;; 302) meaning="Found" ;; 304) meaning="Not Modified" ;;
    400) meaning="Bad Request" ;; 401) meaning="Unauthorized" ;; 403) meaning="Forbidden" ;;
    404) meaning="Not Found" ;; 410) meaning="Gone" ;; 429) meaning="Too Many Requests" ;;
    500) meaning="Internal Server Error" ;; 502) meaning="Bad Gateway" ;;
    503) meaning="Service Unavailable" ;; 504) meaning="Gateway Timeout" ;;
    *) meaning="" ;;
  esac
  if [ -n "$meaning" ]; then echo "HTTP $1 ($meaning)"; else echo "HTTP $1"; fi
}

sha256_of() { sha256sum <"$1" | cut -d' ' -f1; }

# The version a manifest file names, as JSON text in ASCII (so that nothing a
# host sends reaches the terminal unescaped), or "no version" when it names
# none or is no JSON.
version_of() {
  jq -a -e '.version | strings' <"$1" 2>/dev/null || echo "no version"
}

# fetch URL FILE: the body into FILE; sets status (the final HTTP status) or,
# when no answer came, reason (curl's own words) and returns 1.
fetch() {
  local error
  error=$(mktemp "$scratch/curl.XXXXXX")
  status=""
  reason=""
  if ! status=$(curl --silent --show-error --location --proto =https --proto-redir =https \
    --max-redirs 10 --connect-timeout 30 --max-time 600 --cacert "$ca_file" \
    --output "$2" --write-out '%{http_code}' -- "$1" 2>"$error"); then
    reason=$(sed -e 's/^curl: ([0-9]*) //' "$error" | head -n 1)
    [ -n "$reason" ] || reason="curl failed"
    return 1
  fi
}

command=${1:-}
[ $# -gt 0 ] && shift
ca_file="" update_url="" setup_url="" version="" setup="" republish=false keep=""
seconds="" interval=5 manifest=false positional=()
while [ $# -gt 0 ]; do
  case $1 in
    --ca-file) ca_file=${2:?}; shift 2 ;;
    --update-url) update_url=${2:?}; shift 2 ;;
    --setup-url) setup_url=${2:?}; shift 2 ;;
    --version) version=${2:?}; shift 2 ;;
    --setup) setup=${2:?}; shift 2 ;;
    --republish) republish=true; shift ;;
    --keep) keep=${2:?}; shift 2 ;;
    --seconds) seconds=${2:?}; shift 2 ;;
    --interval) interval=${2:?}; shift 2 ;;
    --manifest) manifest=true; shift ;;
    -*) usage ;;
    *) positional+=("$1"); shift ;;
  esac
done
for tool in curl jq sha256sum; do
  command -v "$tool" >/dev/null ||
    refuse "$tool is missing (tools/install-dependencies.sh --release installs it)"
done
[ -n "$ca_file" ] || usage
[ -f "$ca_file" ] || refuse "no CA file $ca_file"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

case $command in
  unused)
    [ -n "$update_url" ] && [ -n "$setup_url" ] && [ -n "$version" ] && [ -n "$setup" ] &&
      [ ${#positional[@]} -eq 0 ] || usage
    [ -f "$setup" ] || refuse "no setup file $setup"
    if [ "$setup_url" = "$update_url" ]; then
      refuse "SETUP_URL is the update address $update_url: the setup would be uploaded over" \
        "the manifest; give the setup an address of its own"
    fi
    live="$scratch/live.json"
    live_version="" live_setup_url=""
    if ! fetch "$update_url" "$live"; then
      refuse "cannot read the live manifest at $update_url ($reason): without it the release" \
        "cannot be checked against what users get now"
    fi
    if [ "$status" = 200 ] && [ -n "$keep" ]; then cp "$live" "$keep"; fi
    case $status in
      200)
        if ! jq -e 'type == "object"' <"$live" >/dev/null 2>&1; then
          warn "the live manifest at $update_url is no JSON object: its version and setup" \
            "address cannot be compared with this release's"
        else
          # As the setup reads them: a member of another type is no member.
          live_version=$(jq -r '.version | strings' <"$live")
          live_setup_url=$(jq -r '.platforms | objects | .["windows-x86_64"] | objects | .url |
            strings' <"$live")
        fi
        ;;
      404 | 410) echo "  live: no release at $update_url yet ($(status_meaning "$status"))" ;;
      *)
        refuse "the live manifest at $update_url answers $(status_meaning "$status"): without" \
          "it the release cannot be checked against what users get now"
        ;;
    esac
    if [ "$status" = 200 ] && [ "$version" = "$live_version" ] && ! $republish; then
      refuse "VERSION $version is the version users get now from $update_url: a new release" \
        "needs a new version (--republish publishes the very same release again)"
    fi
    if [ "$setup_url" = "$live_setup_url" ] && ! $republish; then
      refuse "SETUP_URL $setup_url is the setup address of the live release" \
        "($(version_of "$live")): a published setup never changes, since users who fetched" \
        "the manifest before would get another file; give the new setup a new address"
    fi
    served="$scratch/setup"
    if ! fetch "$setup_url" "$served"; then
      refuse "cannot tell whether SETUP_URL $setup_url is free ($reason)"
    fi
    case $status in
      2??)
        served_sha=$(sha256_of "$served")
        if $republish && [ "$status" = 200 ] && [ "$served_sha" = "$(sha256_of "$setup")" ]; then
          echo "  live: $setup_url serves this setup already (sha256 $served_sha);" \
            "publishing the same release again"
        else
          refuse "SETUP_URL $setup_url already serves a file ($(status_meaning "$status")," \
            "$(stat -c %s "$served") bytes, sha256 $served_sha): a published" \
            "setup never changes; give the new setup a new address"
        fi
        ;;
      *) echo "  live: $setup_url is free ($(status_meaning "$status"))" ;;
    esac
    ;;
  await)
    [ -n "$seconds" ] && [ ${#positional[@]} -eq 2 ] || usage
    [[ $seconds =~ ^[0-9]+$ && $interval =~ ^[1-9][0-9]*$ ]] || usage
    url=${positional[0]} ours=${positional[1]}
    [ -f "$ours" ] || refuse "no file $ours"
    ours_sha=$(sha256_of "$ours")
    served="$scratch/served"
    deadline=$((SECONDS + seconds))
    while :; do
      if ! fetch "$url" "$served"; then
        what="gives no answer ($reason)"
      elif [ "$status" != 200 ]; then
        what="answers $(status_meaning "$status")"
      else
        served_sha=$(sha256_of "$served")
        if [ "$served_sha" = "$ours_sha" ]; then
          echo "  live: $url serves $(basename "$ours") (sha256 $ours_sha)"
          exit 0
        fi
        if $manifest; then
          what="serves version $(version_of "$served") (sha256 $served_sha)"
        else
          what="serves other bytes ($(stat -c %s "$served") bytes, sha256 $served_sha)"
        fi
      fi
      left=$((deadline - SECONDS))
      if [ "$left" -le 0 ]; then break; fi
      echo "  waiting: $url $what; ${left} s left"
      sleep $((left < interval ? left : interval))
    done
    if $manifest; then
      refuse "after $seconds s, $url still $what, not ours, version $(version_of "$ours")" \
        "(sha256 $ours_sha): users do not get this release; purge the cache for $url" \
        "(of a CDN in front of the host), then publish again with --republish"
    fi
    refuse "after $seconds s, $url $what, not $(basename "$ours") (sha256 $ours_sha): check" \
      "that the upload arrived there, and purge the cache for $url"
    ;;
  *) usage ;;
esac
