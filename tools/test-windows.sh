#!/usr/bin/env bash
# The Windows part of the test run: builds the windows preset (libsodium's
# sources for Windows with it) while it boots one Wine prefix that every
# prefix of the tests is copied from, checks the executable, then runs
# every Windows test under Wine: the unit tests (with the loopback HTTPS
# servers the transport tests need, the test CA trusted in a fresh Wine
# prefix of the build tree) and the end-to-end scenarios in shards, which ctest
# starts first, side by side, each with a prefix, a display and a network of
# its own. Stops everything it started, also on failure.
#
#   tools/test-windows.sh            (from tools/test.sh, or on its own)
#
# ZEFORA_JOBS: parallel build and test jobs (default: the number of cores).
# ZEFORA_ADVANCE_BUILDS, ZEFORA_ADVANCE_PID: tools/test.sh's advance build,
# which this script waits for before it builds (tools/await-advance-build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="$root/build/windows"
jobs=${ZEFORA_JOBS:-$(nproc)}

# Meanwhile one Wine prefix is booted, which every prefix of the tests is
# then copied from (tests/support/wine_session.py). In a process group of its
# own (set -m), so that an early end of this script stops it.
template="$build/wine-template"
mkdir -p "$build"
set -m
env -u ZEFORA_WINE_TEMPLATE python3 tests/support/wine_session.py --prefix "$template" --fresh \
  -- true >"$build/wine-template.log" 2>&1 &
template_maker=$!
set +m
trap 'kill -- -"$template_maker" 2>/dev/null || true' EXIT

echo "== windows: build"
bash tools/await-advance-build.sh windows
cmake --preset windows
cmake --build --preset windows -j "$jobs"

echo "== windows: the executable"
bash tools/check-windows-executable.sh "$build/bin/zefora-kurulum.exe"

certificates="$build/test-certificates"
bash tests/support/make_test_certificates.sh "$certificates"

echo "== windows: tests under Wine"
if ! wait "$template_maker"; then
  cat "$build/wine-template.log" >&2
  echo "windows: the Wine prefix that the tests copy could not be made" >&2
  exit 1
fi
export ZEFORA_WINE_TEMPLATE=$template
# A display of its own, a fresh prefix with the test CA trusted and one Wine
# server for the whole run, all ended again when ctest has ended.
python3 tests/support/wine_session.py --prefix "$build/wine-prefix" --fresh --display 1366x768 \
  --persistent-server --trust-ca "$certificates/ca.der" \
  --trust-tool "$build/tests/end_to_end/trust_test_ca.exe" -- \
  bash tests/support/win32/with_https_test_servers.sh "$build/https-test-servers" \
  "$certificates" -- ctest --preset windows -j "$jobs"
