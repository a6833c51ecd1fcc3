#!/usr/bin/env bash
# Runs a Windows program under Wine in the given prefix, with a deadline.
# Creates the prefix first when it does not exist yet (one creator at a time,
# so parallel test runs can share it). The prefix's environment and its making
# are tests/support/wine_session.py's.
#
#   tools/wine-run.sh PREFIX PROGRAM.exe [ARGUMENTS...]
#
# The program's output goes into files, which are copied out while it runs
# and until it has ended, not until the last writer closes them: a Wine
# process started on the way (a service, the desktop) inherits them and may
# live on, and the caller's pipe would stay open, and the caller waiting,
# until that one ends.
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

output=$(mktemp -d)
trap 'rm -rf "$output"' EXIT
: >"$output/stdout"
: >"$output/stderr"
python3 "$(dirname "$0")/../tests/support/wine_session.py" --prefix "$prefix" -- \
  timeout --kill-after=10 "${ZEFORA_WINE_TIMEOUT:-600}" wine "$@" \
  </dev/null >"$output/stdout" 2>"$output/stderr" &
program=$!
# tail ends within 50 ms of the program, after a last read.
tail --pid="$program" -s 0.05 -n +1 -f "$output/stdout" &
copy_out=$!
tail --pid="$program" -s 0.05 -n +1 -f "$output/stderr" >&2 &
copy_err=$!
status=0
wait "$program" || status=$?
wait "$copy_out" "$copy_err" || true
exit "$status"
