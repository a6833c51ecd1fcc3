#!/usr/bin/env bash
# The Windows part of the test run: builds the windows preset (libsodium's
# sources for Windows, the test certificates and, beside the compile, one
# booted Wine prefix for each Wine, which every prefix of the tests is copied
# from), checks the executable, then runs every Windows test under the Wine
# asked for: the unit tests (their fixtures start a display, a prefix with the
# test CA trusted, one Wine server and the loopback HTTPS servers, and stop
# them again, also on failure) and the end-to-end scenarios in shards, which
# ctest starts first, side by side, each with a prefix, a display and a
# network of its own (tests/wines.cmake).
#
#   tools/testing/test-windows.sh [8|10]     (from tools/test.sh, or on its own)
#
# 8 (the default): builds, checks, and runs the tests under Debian 12's Wine 8
# (ctest --preset windows); 10: builds (nothing left to do after an 8) and
# runs them under Wine 10 (ctest --preset windows-wine10).
# ZEFORA_JOBS: parallel build and test jobs (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/windows
jobs=${ZEFORA_JOBS:-$(nproc)}
case "${1:-8}" in
  8) preset=windows ;;
  10) preset=windows-wine10 ;;
  *)
    echo "usage: $0 [8|10]" >&2
    exit 2
    ;;
esac

echo "== windows: build"
# One build of a tree at a time: tools/test.sh may be building it ahead.
mkdir -p build
flock build/windows.lock \
  bash -c 'cmake --preset windows && cmake --build --preset windows -j "$1"' build-windows "$jobs"

if [ "$preset" = windows ]; then
  echo "== windows: the executable"
  bash tools/check-windows-executable.sh "$build/bin/zefora-kurulum.exe"
fi

echo "== windows: tests under Wine ${1:-8}"
ctest --preset "$preset" -j "$jobs"
