#!/usr/bin/env bash
# Runs a Windows program under Wine in the given prefix, with a deadline.
# Creates the prefix first when it does not exist yet (one creator at a time,
# so parallel test runs can share it; a copy of $ZEFORA_WINE_TEMPLATE when
# set). The prefix's environment and its making are tests/support/wine_session.py's.
#
#   tools/testing/wine-run.sh PREFIX PROGRAM.exe [ARGUMENTS...]
#
# The program's output goes into files, which are copied out while it runs
# and until it has ended, not until the last writer closes them: a Wine
# process started on the way (a service, the desktop) inherits them and may
# live on, and the caller's pipe would stay open, and the caller waiting,
# until that one ends.
#
# A program that ends with another code than 0 leaves a line with that code,
# so that a failure is told even when the program printed nothing.
#
# ZEFORA_WINE_TIMEOUT: seconds before the program is stopped (default 600).
# DISPLAY: the X display for programs that open windows (the caller starts it).
# ZEFORA_TEST_ENVIRONMENT: files of the test's fixtures (colon-separated) whose
# variables the program gets (tests/support/fixture.py): a Wine session's
# WINEPREFIX, which then replaces PREFIX, and DISPLAY, the servers' ports.
# ZEFORA_WINE: the Wine to run (tests/support/wine_session.py).
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 PREFIX PROGRAM.exe [ARGUMENTS...]" >&2
  exit 2
fi
prefix=$1
shift
support="$(dirname "$0")/../../tests/support"
if [ -n "${ZEFORA_TEST_ENVIRONMENT:-}" ]; then
  IFS=: read -r -a files <<<"$ZEFORA_TEST_ENVIRONMENT"
  assignments=$(python3 "$support/fixture.py" environment "${files[@]}")
  set -a
  eval "$assignments"
  set +a
  prefix=${WINEPREFIX:-$prefix}
elif [ "${ZEFORA_WINE:-8}" != 8 ]; then
  # A prefix is of one Wine: another one's beside it.
  prefix="$prefix-wine$ZEFORA_WINE"
fi

output=$(mktemp -d)
trap 'rm -rf "$output"' EXIT
: >"$output/stdout"
: >"$output/stderr"
python3 "$support/wine_session.py" --prefix "$prefix" -- \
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
if [ "$status" -ne 0 ]; then
  echo "wine-run: $* ended with exit code $status ($(stat -c %s "$output/stdout") bytes on" \
    "standard output, $(stat -c %s "$output/stderr") on its error)" >&2
fi
exit "$status"
