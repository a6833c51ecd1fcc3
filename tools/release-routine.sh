#!/usr/bin/env bash
# Runs the release routine of README.md: the sh block after the
# release-routine marker, from the repository root, with the variables and
# the upload function of SETTINGS (paths in it absolute, or relative to the
# repository root), in order, stopping at the first command that fails.
# Prints each numbered step as it starts. Refuses to start, before anything
# is built, when a setting is missing or empty, a file it names is not
# there, or dist/ is left from an earlier run.
#
#   tools/release-routine.sh SETTINGS
set -euo pipefail

usage() {
  cat >&2 <<'EOF_USAGE'
usage: tools/release-routine.sh SETTINGS

SETTINGS is a shell file (see "Releasing" in README.md) that sets:
  VERSION          the version users see, e.g. 1.4.2
  UPDATE_URL       https://HOST/surum/latest.json, built into the executable
  SETUP            the new application setup file
  SETUP_URL        the https address the setup is published at
  RELEASE_KEY      the minisign secret key file
  RELEASE_PUB      its public key file, built into the executable
  SIGNING_OPTIONS  osslsigncode's options for the Authenticode certificate (an array)
  SIGNING_CA       the CA file the Authenticode signature must verify against
  UPDATE_CA        the CA file the update host's certificate must verify against
and defines upload FILE URL, which puts FILE at URL on the vendor's hosts.
EOF_USAGE
  exit 2
}
[ $# -eq 1 ] || usage
if [ ! -f "$1" ]; then
  echo "release-routine: no settings file $1" >&2
  usage
fi
settings=$(realpath "$1")
cd "$(dirname "$0")/.."

routine=$(awk '
  /^<!-- release-routine:/ { marked = 1; next }
  marked && !inside && /^```sh$/ { inside = 1; next }
  inside && /^```$/ { exit }
  inside { print }' README.md)
if [ -z "$routine" ]; then
  echo "release-routine: README.md has no sh block after its release-routine marker" >&2
  exit 1
fi
# Each "# N. ..." heading of the routine is shown as the step starts.
routine=$(sed -E "/^# [0-9]+\. /{s/'/'\\\\''/g; s/^# (.*)$/echo '== \\1'/}" <<<"$routine")

if [ -e dist ]; then
  echo "release-routine: dist/ is there from an earlier run; remove it first" >&2
  exit 1
fi

# shellcheck source=/dev/null
source "$settings"
problems=()
for name in VERSION UPDATE_URL SETUP SETUP_URL RELEASE_KEY RELEASE_PUB SIGNING_OPTIONS SIGNING_CA \
  UPDATE_CA; do
  if ! declare -p "$name" >/dev/null 2>&1; then
    problems+=("$name is not set")
  elif [ "$name" = SIGNING_OPTIONS ]; then
    [ "${#SIGNING_OPTIONS[@]}" -gt 0 ] || problems+=("SIGNING_OPTIONS is empty")
  elif [ -z "${!name}" ]; then
    problems+=("$name is empty")
  fi
done
declare -F upload >/dev/null || problems+=("the upload function is not defined")
for name in SETUP RELEASE_KEY RELEASE_PUB SIGNING_CA UPDATE_CA; do
  if [ -n "${!name:-}" ] && [ ! -f "${!name}" ]; then
    problems+=("$name: no such file: ${!name}")
  fi
done
# Shipped beside the executable.
[ -f THIRD-PARTY-NOTICES ] || problems+=("THIRD-PARTY-NOTICES is missing from the repository")
if [ ${#problems[@]} -gt 0 ]; then
  echo "release-routine: $settings cannot be used:" >&2
  printf '  %s\n' "${problems[@]}" >&2
  exit 1
fi

time_stamped=false
for option in "${SIGNING_OPTIONS[@]}"; do
  case $option in -ts | -t) time_stamped=true ;; esac
done
if ! $time_stamped; then
  echo "release-routine: warning: SIGNING_OPTIONS name no time stamp server (-ts URL): the" \
    "Authenticode signature will stop verifying when the signing certificate expires" >&2
fi

eval "$routine"
echo "== release routine done"
