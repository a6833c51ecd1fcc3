#!/usr/bin/env bash
# Runs the release routine of README.md: the sh block after the
# release-routine marker, from the repository root, with the variables and
# the upload function of SETTINGS (paths in it absolute, or relative to the
# repository root), in order, stopping at the first command that fails.
# Prints each numbered step as it starts. Refuses to start when a setting is
# missing or dist/ is left from an earlier run.
#
#   tools/release-routine.sh SETTINGS
set -euo pipefail

if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "usage: $0 SETTINGS" >&2
  exit 2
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
missing=()
for name in VERSION UPDATE_URL SETUP SETUP_URL RELEASE_KEY RELEASE_PUB SIGNING_OPTIONS SIGNING_CA; do
  declare -p "$name" >/dev/null 2>&1 || missing+=("$name")
done
declare -F upload >/dev/null || missing+=("the upload function")
if [ ${#missing[@]} -gt 0 ]; then
  echo "release-routine: $settings does not set ${missing[*]}" >&2
  exit 1
fi

eval "$routine"
echo "== release routine done"
