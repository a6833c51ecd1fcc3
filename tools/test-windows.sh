#!/usr/bin/env bash
# The Windows part of the test run: builds the windows preset (libsodium for
# Windows first, cached in the build tree), checks the executable, then runs
# every Windows test under Wine: the unit tests (with the loopback HTTPS
# servers the transport tests need, the test CA trusted in a fresh Wine
# prefix of the build tree) and the end-to-end scenarios, which ctest starts
# with a prefix and display of their own. Stops everything it started, also
# on failure.
#
#   tools/test-windows.sh            (from tools/test.sh, or on its own)
#
# ZEFORA_JOBS: parallel build and test jobs (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="$root/build/windows"
jobs=${ZEFORA_JOBS:-$(nproc)}

echo "== windows: build (the first configure builds libsodium for Windows)"
cmake --preset windows
cmake --build --preset windows -j "$jobs"

echo "== windows: the executable"
bash tools/check-windows-executable.sh "$build/bin/zefora-kurulum.exe"

prefix="$build/wine-prefix"
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
xvfb_pid=""
cleanup() {
  status=$?
  timeout 30 wineserver -k 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  exit "$status"
}
trap cleanup EXIT

echo "== windows: display and Wine prefix"
# A display number nobody uses, without a TCP listener.
display=""
for n in $(seq 70 199); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
  Xvfb ":$n" -nolisten tcp -screen 0 1366x768x24 >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X$n" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -e "/tmp/.X11-unix/X$n" ] && kill -0 "$xvfb_pid" 2>/dev/null; then
    display=":$n"
    break
  fi
  # Someone took the number first: try the next one.
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
done
if [ -z "$display" ]; then
  echo "test-windows: no free X display for Xvfb" >&2
  exit 1
fi
export DISPLAY="$display"

# A fresh prefix for every run, so nothing of an earlier run is trusted or left.
timeout 60 wineserver -k 2>/dev/null || true
rm -rf "$prefix" "$prefix.lock"
timeout 240 wineboot -i >/dev/null 2>&1
timeout 120 wineserver -w
# Keep one Wine server for the whole run: otherwise it exits whenever no
# program is running and a test program started in that moment can fail to
# start at all. The cleanup's wineserver -k ends it.
wineserver -p

certificates="$build/test-certificates"
bash tests/support/make_test_certificates.sh "$certificates"
tools/wine-run.sh "$prefix" "$build/tests/end_to_end/trust_test_ca.exe" \
  "$(winepath -w "$certificates/ca.der")"

echo "== windows: tests under Wine"
bash tests/support/win32/with_https_test_servers.sh "$build/https-test-servers" "$certificates" -- \
  ctest --preset windows -j "$jobs"
