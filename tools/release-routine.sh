#!/usr/bin/env bash
# shellcheck disable=SC2034 # (the variables it sets for the README's block)
# Runs the release routine of README.md: the sh block after the
# release-routine marker (with --rollback, the one after the release-rollback
# marker), from the repository root, with the variables and the upload
# function of SETTINGS (paths in it absolute, or relative to the repository
# root), in order, stopping at the first command that fails. Prints each
# numbered step as it starts; the build's and the signing tool's output go to
# dist/logs/ and are shown when their step fails. Ends with a summary: what
# was uploaded where with its SHA-256, the commit and tag, every warning.
#
# Refuses to start, before anything is built, when SETTINGS has CR LF line
# ends, a setting is missing, empty or of the wrong kind, a file it names is
# not there, dist/ is left from an earlier run, the work tree has changes or
# untracked files, or the tag vVERSION names another commit.
#
#   tools/release-routine.sh [--republish] SETTINGS
#   tools/release-routine.sh --rollback SETTINGS MANIFEST
set -euo pipefail

usage() {
  cat >&2 <<'EOF_USAGE'
usage: tools/release-routine.sh [--republish] SETTINGS
       tools/release-routine.sh --rollback SETTINGS MANIFEST

SETTINGS is a shell file with LF line ends (see "Releasing" in README.md)
that sets:
  VERSION            the version users see, e.g. 1.4.2
  UPDATE_URL         https://HOST/surum/latest.json, built into the executable
  SETUP              the new application setup file
  SETUP_URL          the https address the setup is published at, ending in its
                     file name; never one an earlier release used
  PUBLISH_URL        the https folder address the rest of the release is
                     published under (PUBLISH_URL/zefora-kurulum.exe, ...)
  RELEASE_KEY        the minisign secret key file
  RELEASE_PUB        its public key file, built into the executable
  SIGNING_OPTIONS    osslsigncode's options for the Authenticode certificate,
                     an array: SIGNING_OPTIONS=(-certs FILE -key FILE -ts URL)
  SIGNING_CA         the CA file the Authenticode signature must verify against
  UPDATE_CA          the CA file the update host's certificate must verify against
  LIVE_CHECK_SECONDS how long to wait for the host to serve what was uploaded
                     (optional, default 300)
and defines upload FILE URL, which puts FILE at URL on the vendor's hosts.

--republish publishes the very same release again: VERSION may be the live
one, and SETUP_URL may be in use if it serves exactly SETUP's bytes.
--rollback puts MANIFEST, an earlier release's latest.json, back at
UPDATE_URL, once its setup address serves exactly the bytes it signs (it needs
UPDATE_URL, RELEASE_PUB, UPDATE_CA and upload of SETTINGS).
EOF_USAGE
  exit 2
}
refuse() {
  echo "release-routine: $*" >&2
  exit 1
}

mode=release
REPUBLISH=()
case ${1:-} in
  --republish) REPUBLISH=(--republish); shift ;;
  --rollback) mode=rollback; shift ;;
esac
if [ $mode = rollback ]; then [ $# -eq 2 ] || usage; else [ $# -eq 1 ] || usage; fi
if [ ! -f "$1" ]; then
  echo "release-routine: no settings file $1" >&2
  usage
fi
settings=$(realpath "$1")
if [ $mode = rollback ]; then
  [ -f "$2" ] || refuse "no manifest $2"
  MANIFEST=$(realpath "$2")
fi
cd "$(dirname "$0")/.."

# Read as bash reads it, a CR would end up inside every value (a version
# "1.4.2\r", a file name that is not there) or make bash's own errors.
crlf_line=$(grep -n -m 1 $'\r' "$settings" | cut -d: -f1) || true
if [ -n "$crlf_line" ]; then
  refuse "$settings has CR LF line ends (line $crlf_line first): save it with LF line ends"
fi

marker=release-routine
[ $mode = rollback ] && marker=release-rollback
routine=$(awk -v marker="<!-- $marker:" '
  index($0, marker) == 1 { marked = 1; next }
  marked && !inside && /^```sh$/ { inside = 1; next }
  inside && /^```$/ { exit }
  inside { print }' README.md)
if [ -z "$routine" ]; then
  refuse "README.md has no sh block after its $marker marker"
fi
# Each "# N. ..." heading of the routine, with the comment lines that go on
# with it ("#    ..."), is shown whole as the step starts.
routine=$(awk '
  function flush() {
    if (heading != "") { gsub(/'\''/, "'\''\\'\'''\''", heading); print "step '\''" heading "'\''" }
    heading = ""
  }
  /^# [0-9]+\. / { flush(); heading = substr($0, 3); next }
  heading != "" && /^#    / { sub(/^# +/, ""); heading = heading " " $0; next }
  { flush(); print }
  END { flush() }' <<<"$routine")

if [ $mode = release ] && [ -e dist ]; then
  refuse "dist/ is there from an earlier run; remove it first"
fi

# shellcheck source=/dev/null
source "$settings"
problems=()
names=(VERSION UPDATE_URL SETUP SETUP_URL PUBLISH_URL RELEASE_KEY RELEASE_PUB SIGNING_OPTIONS
  SIGNING_CA UPDATE_CA)
files=(SETUP RELEASE_KEY RELEASE_PUB SIGNING_CA UPDATE_CA)
if [ $mode = rollback ]; then
  names=(UPDATE_URL RELEASE_PUB UPDATE_CA)
  files=(RELEASE_PUB UPDATE_CA)
fi
for name in "${names[@]}"; do
  if ! declare -p "$name" >/dev/null 2>&1; then
    problems+=("$name is not set")
  elif [ "$name" = SIGNING_OPTIONS ]; then
    if [[ $(declare -p SIGNING_OPTIONS) != "declare -a"* ]]; then
      problems+=("SIGNING_OPTIONS is a string, not an array: write it in parentheses,
    SIGNING_OPTIONS=(-certs FILE -key FILE -ts URL)")
    elif [ "${#SIGNING_OPTIONS[@]}" -eq 0 ]; then
      problems+=("SIGNING_OPTIONS is empty")
    fi
  elif [ -z "${!name}" ]; then
    problems+=("$name is empty")
  fi
done
declare -F upload >/dev/null || problems+=("the upload function is not defined")
for name in "${files[@]}"; do
  if [ -n "${!name:-}" ] && [ ! -f "${!name}" ]; then
    problems+=("$name: no such file: ${!name}")
  fi
done
LIVE_CHECK_SECONDS=${LIVE_CHECK_SECONDS:-300}
[[ $LIVE_CHECK_SECONDS =~ ^[0-9]+$ ]] ||
  problems+=("LIVE_CHECK_SECONDS is no number of seconds: $LIVE_CHECK_SECONDS")

# The names the release is published under: the setup's is the last part of
# its address, the rest lie under PUBLISH_URL.
PUBLISHED=(zefora-kurulum.exe SHA256SUMS SHA256SUMS.minisig RELEASE zefora-kurulum.cdx.json LICENSE
  THIRD-PARTY-NOTICES release.pub latest.json)
if [ $mode = release ] && [ -n "${SETUP_URL:-}" ] && [ -n "${PUBLISH_URL:-}" ]; then
  PUBLISH_URL=${PUBLISH_URL%/}
  SETUP_NAME=${SETUP_URL##*/}
  if [[ $SETUP_URL != https://*/* || ! $SETUP_NAME =~ ^[A-Za-z0-9][A-Za-z0-9._+-]*$ ]]; then
    problems+=("SETUP_URL must be an https address that ends in the setup's file name: $SETUP_URL")
  elif [ "$SETUP_URL" != "${UPDATE_URL:-}" ] && [[ " ${PUBLISHED[*]} " == *" $SETUP_NAME "* ]]; then
    # (One equal to UPDATE_URL is refused by step 1, with its own reason.)
    problems+=("SETUP_URL ends in $SETUP_NAME, a name of the published set; name the setup after its version")
  fi
  [[ $PUBLISH_URL == https://*/* ]] ||
    problems+=("PUBLISH_URL must be an https folder address: $PUBLISH_URL")
  for name in "${PUBLISHED[@]}"; do
    for other in UPDATE_URL SETUP_URL; do
      if [ "$PUBLISH_URL/$name" = "${!other:-}" ]; then
        problems+=("PUBLISH_URL/$name is $other: give the published set a folder of its own")
      fi
    done
  done
fi
[ $mode = rollback ] || [ -f THIRD-PARTY-NOTICES ] ||
  problems+=("THIRD-PARTY-NOTICES is missing from the repository")
if [ ${#problems[@]} -gt 0 ]; then
  echo "release-routine: $settings cannot be used:" >&2
  printf '  %s\n' "${problems[@]}" >&2
  exit 1
fi

warnings_file=$(mktemp)
export ZEFORA_RELEASE_WARNINGS=$warnings_file
warn() {
  echo "release-routine: warning: $*" >&2
  echo "$*" >>"$warnings_file"
}

if [ $mode = release ]; then
  # A release names its commit: what is built is what the commit holds.
  git rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
    refuse "$(pwd) is no git work tree: a release is built from a clone at its commit"
  changes=$(git status --porcelain=v1 --untracked-files=all) ||
    refuse "git status failed in $(pwd)"
  if [ -n "$changes" ]; then
    refuse "the work tree has changes or untracked files, which the commit does not hold" \
      "($(head -n 3 <<<"$changes" | sed 's/^...//' | paste -sd ' ')$([ "$(wc -l <<<"$changes")" -gt 3 ] && echo ' ...')):" \
      "commit or remove them (settings files belong outside the clone)"
  fi
  COMMIT=$(git rev-parse HEAD)
  TAG="v$VERSION"
  git check-ref-format "refs/tags/$TAG" || refuse "v$VERSION cannot be a git tag name"
  if tagged=$(git rev-parse -q --verify "refs/tags/$TAG^{commit}"); then
    [ "$tagged" = "$COMMIT" ] ||
      refuse "the tag $TAG names commit $tagged, not $COMMIT that is checked out: a version" \
        "is released from one commit; check out $TAG, or give this release a new version"
  elif ! git var GIT_COMMITTER_IDENT >/dev/null 2>&1; then
    refuse "git has no committer name and e-mail for the tag $TAG (git config user.name," \
      "git config user.email)"
  fi

  time_stamped=false
  for option in "${SIGNING_OPTIONS[@]}"; do
    case $option in -ts | -t) time_stamped=true ;; esac
  done
  if ! $time_stamped; then
    warn "SIGNING_OPTIONS name no time stamp server (-ts URL): the Authenticode signature" \
      "will stop verifying when the signing certificate expires"
  fi
  mkdir -p dist/logs
  LOGS=dist/logs
else
  LOGS=build/rollback-logs
  rm -rf "$LOGS"
  mkdir -p "$LOGS"
fi

current_step="before the first step"
step() {
  current_step=$1
  echo "== $1"
}
# logged NAME COMMAND...: COMMAND's output into $LOGS/NAME.log, shown (its
# end) when COMMAND fails.
logged() {
  local name=$1 status=0
  shift
  "$@" >"$LOGS/$name.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    logged_failure="$*"
    echo "release-routine: $* failed ($status); the end of $LOGS/$name.log:" >&2
    tail -n 40 "$LOGS/$name.log" | sed 's/^/  | /' >&2
  fi
  return "$status"
}
uploaded=()
manifest_uploaded=false
# publish FILE URL: the upload function of SETTINGS, recorded for the summary
# before it runs (an upload that fails may have put part of the file there).
publish() {
  uploaded+=("$2  sha256 $(sha256sum <"$1" | cut -d' ' -f1)")
  [ "$2" != "$UPDATE_URL" ] || manifest_uploaded=true
  upload "$1" "$2"
}

show_warnings() {
  if [ -s "$warnings_file" ]; then
    echo "  warnings:"
    sed 's/^/    /' "$warnings_file"
  fi
}
show_uploads() {
  if [ ${#uploaded[@]} -gt 0 ]; then
    echo "  uploaded (in this order):"
    printf '    %s\n' "${uploaded[@]}"
  fi
}
finish() {
  local status=$?
  trap - EXIT
  if [ "$status" -ne 0 ]; then
    {
      echo "release-routine: stopped at \"$current_step\": $failed_command"
      if [ ${#uploaded[@]} -eq 0 ]; then
        echo "  nothing was uploaded: users get what they got before"
      elif ! $manifest_uploaded; then
        echo "  the manifest was not uploaded: users get what they got before"
      else
        echo "  the manifest was uploaded (or tried), but users may not get this release (see above)"
        if [ -f dist/live-before.json ]; then
          echo "  what users got before is in dist/live-before.json; to put it back:" \
            "tools/release-routine.sh --rollback $settings dist/live-before.json"
        fi
      fi
      show_uploads
      show_warnings
    } >&2
  fi
  rm -f "$warnings_file"
  exit "$status"
}
failed_command=""
logged_failure=""
trap 'failed_command=${logged_failure:-$BASH_COMMAND}' ERR
trap finish EXIT

eval "$routine"

echo "== summary"
if [ $mode = release ]; then
  echo "  release $VERSION, commit $COMMIT, tag $TAG (annotated; push it: git push origin $TAG)"
else
  echo "  rolled back to $(jq -a '.version' <"$MANIFEST") from $MANIFEST"
fi
show_uploads
if [ $mode = release ]; then
  echo "  files: dist/publish/ (SHA256SUMS lists them as served), logs: $LOGS/"
fi
show_warnings
echo "== release routine done"
