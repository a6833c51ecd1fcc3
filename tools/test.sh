#!/usr/bin/env bash
# The whole test run, on a fresh Debian 12 machine as root: installs what it
# needs, builds every configuration and runs every test. Exits non-zero on
# the first failure. At the end, also after a failure, it prints how long
# each stage took.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
stage_names=()
stage_seconds=()
stage_name=""
stage_started=0

print_stage_times() {
  local status=$? index
  if [ -n "$stage_name" ]; then
    stage_names+=("$stage_name (stopped)")
    stage_seconds+=($((SECONDS - stage_started)))
  fi
  echo "== stage times ($jobs cores)"
  for index in "${!stage_names[@]}"; do
    printf '  %-12s %4d s\n' "${stage_names[index]}" "${stage_seconds[index]}"
  done
  printf '  %-12s %4d s\n' total "$SECONDS"
  return "$status"
}
trap print_stage_times EXIT

stage() {  # NAME TITLE: ends the stage before and starts this one
  stage_end
  echo "== $1: $2"
  stage_name=$1
  stage_started=$SECONDS
}
stage_end() {
  if [ -n "$stage_name" ]; then
    stage_names+=("$stage_name")
    stage_seconds+=($((SECONDS - stage_started)))
    stage_name=""
  fi
}

stage dependencies "the packages and the libsodium source"
bash tools/install-dependencies.sh

stage linux "build and tests"
cmake --preset linux
cmake --build --preset linux -j "$jobs"
ctest --preset linux -j "$jobs"

stage linux-asan "the same tests under AddressSanitizer and UBSan"
cmake --preset linux-asan
cmake --build --preset linux-asan -j "$jobs"
ctest --preset linux-asan -j "$jobs"

stage fuzz "a short run of every harness, side by side"
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
ZEFORA_JOBS=$jobs bash tools/run-fuzzers.sh build/fuzz 10

stage windows "the executable, its checks and its tests under Wine"
bash tools/test-windows.sh

stage release "the release routine, two builds compared, the signed executable under Wine"
bash tools/test-release.sh

stage_end
echo "== all tests passed"
