#!/usr/bin/env bash
# Runs a Windows program under Wine in the given prefix, with a deadline.
# Creates the prefix first when it does not exist yet (one creator at a time,
# so parallel test runs can share it).
#
#   tools/wine-run.sh PREFIX PROGRAM.exe [ARGUMENTS...]
#
# ZEFORA_WINE_TIMEOUT: seconds before the program is stopped (default 600).
# DISPLAY: the X display for programs that open windows (the caller starts it).
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 PREFIX PROGRAM.exe [ARGUMENTS...]" >&2
  exit 2
fi
prefix=$1
shift

export WINEPREFIX="$prefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko installer dialogs in a fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="

mkdir -p "$(dirname "$prefix")"
(
  flock -w 300 9 || { echo "wine-run: timed out waiting for $prefix.lock" >&2; exit 1; }
  if [ ! -f "$prefix/system.reg" ]; then
    timeout 240 wineboot -i >/dev/null 2>&1
    timeout 120 wineserver -w
  fi
) 9>"$prefix.lock"

exec timeout --kill-after=10 "${ZEFORA_WINE_TIMEOUT:-600}" wine "$@"
