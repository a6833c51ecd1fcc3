#!/usr/bin/env bash
# Runs a Windows program under Wine in the given prefix, with a deadline.
# Creates the prefix first when it does not exist yet (one creator at a time,
# so parallel test runs can share it). The prefix's environment and its making
# are tests/support/wine_session.py's.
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

exec python3 "$(dirname "$0")/../tests/support/wine_session.py" --prefix "$prefix" -- \
  timeout --kill-after=10 "${ZEFORA_WINE_TIMEOUT:-600}" wine "$@"
