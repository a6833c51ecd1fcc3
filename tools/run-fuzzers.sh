#!/usr/bin/env bash
# Runs every libFuzzer harness of a fuzz build for SECONDS each (default 20),
# starting from its seed corpus in fuzz/corpus/NAME. For a long run:
#   bash tools/run-fuzzers.sh build/fuzz 3600
set -euo pipefail
build=${1:-build/fuzz}
seconds=${2:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob
harnesses=("$build"/fuzz/fuzz_*)
if [ ${#harnesses[@]} -eq 0 ]; then
  echo "run-fuzzers: no harnesses in $build/fuzz" >&2
  exit 1
fi
for harness in "${harnesses[@]}"; do
  [ -x "$harness" ] || continue
  name=$(basename "$harness")
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  seeds="$root/fuzz/corpus/${name#fuzz_}"
  [ -d "$seeds" ] && cp -r "$seeds/." "$work/"
  echo "-- $name for ${seconds}s"
  "$harness" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
    "$work" 2>&1 | grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|==|SUMMARY|#[0-9]+ +DONE)' || true
  test "${PIPESTATUS[0]}" -eq 0
  rm -rf "$work"
  trap - EXIT
done
