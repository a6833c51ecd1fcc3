#!/usr/bin/env bash
# The whole test run, on a fresh Debian 12 machine as root: installs what it
# needs, builds every configuration and runs every test. Exits non-zero on
# the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-dependencies.sh

jobs=$(nproc)

echo "== linux: build and tests"
cmake --preset linux
cmake --build --preset linux -j "$jobs"
ctest --preset linux -j "$jobs"

echo "== linux-asan: the same tests under AddressSanitizer and UBSan"
cmake --preset linux-asan
cmake --build --preset linux-asan -j "$jobs"
ctest --preset linux-asan -j "$jobs"

echo "== fuzz: a short run of every harness"
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
bash tools/run-fuzzers.sh build/fuzz 10

echo "== windows: the executable, its checks and its tests under Wine"
bash tools/test-windows.sh

echo "== release: the release routine, two builds compared, the signed executable under Wine"
bash tools/test-release.sh

echo "== all tests passed"
