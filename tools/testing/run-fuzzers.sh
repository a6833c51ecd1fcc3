#!/usr/bin/env bash
# Runs every libFuzzer harness of a fuzz build for SECONDS each (default 20),
# starting from its seed corpus in fuzz/corpus/NAME, side by side: as many at
# a time as ZEFORA_JOBS says (default: the number of cores). For a long run:
#   bash tools/testing/run-fuzzers.sh build/fuzz 3600
#
# The harnesses are the fuzz/fuzz_*.cpp files of the source tree: each must be
# built (BUILD/fuzz/fuzz_NAME) and have a seed corpus. A harness fails when it
# exits with anything but 0 (a crash, a leak, a timeout, too much memory),
# when its output holds a sanitizer report, or when it ran no input at all.
# Every harness runs; a failing one's output is kept as
# BUILD/fuzz-findings/fuzz_NAME.log beside the input that broke it. The run
# ends with 1 when any harness failed, and with 2 on a usage error.
set -euo pipefail

usage() {
  echo "usage: $0 [BUILD_DIR [SECONDS]]   (defaults: build/fuzz 20)" >&2
  exit 2
}
[ $# -le 2 ] || usage
build=${1:-build/fuzz}
seconds=${2:-20}
[[ $seconds =~ ^[1-9][0-9]*$ ]] || usage
jobs=${ZEFORA_JOBS:-$(nproc)}
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "run-fuzzers: ZEFORA_JOBS must be a number above 0, not \"$jobs\"" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
[ -d "$build" ] || { echo "run-fuzzers: no build folder $build" >&2; exit 2; }
build=$(cd "$build" && pwd)

sources=("$root"/fuzz/fuzz_*.cpp)
if [ ! -f "${sources[0]}" ]; then
  echo "run-fuzzers: no harness sources (fuzz/fuzz_*.cpp) in $root" >&2
  exit 1
fi

findings="$build/fuzz-findings"
mkdir -p "$findings"
scratch=$(mktemp -d "$build/fuzz-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# Reports that a sanitizer may print and then carry on after (UBSan recovers
# unless told otherwise): they fail the harness whatever its exit code.
report_pattern='^==[0-9]+==ERROR: |runtime error: |^SUMMARY: [A-Za-z]+Sanitizer'

# One harness, into the scratch folder: its output in NAME.log, and in
# NAME.problem what is wrong with it (empty when nothing is), written last,
# so that a job that broke on the way leaves no verdict.
fuzz_one() {  # name harness corpus
  local name=$1 harness=$2 corpus=$3 log="$scratch/$1.log" status=0 units problem=""
  echo "-- $name for ${seconds}s"
  # libFuzzer stops itself after max_total_time; the outer deadline is for a
  # harness that hangs before its first input.
  timeout --kill-after=10 $((seconds + 120)) \
    "$harness" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$findings/$name-" "$corpus" >"$log" 2>&1 || status=$?
  sed -nE '/^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+[[:space:]]+DONE)/p' "$log" |
    sed "s/^/   $name: /"
  units=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+)$/\1/p' "$log")
  if [ "$status" -ne 0 ]; then
    problem="exited with $status"
    [ "$status" -eq 124 ] && problem="did not end within $((seconds + 120)) s"
  elif grep -Eq "$report_pattern" "$log"; then
    problem="printed a sanitizer report"
  elif [ -z "$units" ] || [ "$units" -eq 0 ]; then
    problem="ran no input (no stat::number_of_executed_units above 0: is it a libFuzzer harness?)"
  fi
  printf '%s' "$problem" >"$scratch/$name.problem"
}

# The harnesses run side by side, at most $jobs at a time: each is one
# process on one core.
failures=()
started=()
for source in "${sources[@]}"; do
  name=$(basename "$source" .cpp)
  harness="$build/fuzz/$name"
  seeds="$root/fuzz/corpus/${name#fuzz_}"
  if [ ! -f "$harness" ] || [ ! -x "$harness" ]; then
    failures+=("$name: not built (no executable $harness)")
    continue
  fi
  if [ ! -d "$seeds" ] || [ -z "$(ls -A "$seeds")" ]; then
    failures+=("$name: no seed corpus in $seeds")
    continue
  fi
  corpus="$scratch/$name"
  mkdir "$corpus"
  cp -r "$seeds/." "$corpus/"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n || true
  done
  fuzz_one "$name" "$harness" "$corpus" &
  started+=("$name")
done
# A job's own exit status says nothing here: its verdict is its problem file.
wait || true

for name in "${started[@]}"; do
  log="$scratch/$name.log"
  if [ ! -f "$scratch/$name.problem" ]; then
    problem="left no verdict (the runner's job for it broke off)"
  else
    problem=$(cat "$scratch/$name.problem")
  fi
  if [ -n "$problem" ]; then
    if [ -f "$log" ]; then cp "$log" "$findings/$name.log"; fi
    echo "   $name $problem; the end of its output:"
    if [ -f "$log" ]; then tail -n 60 "$log" | sed 's/^/   | /'; fi
    failures+=("$name: $problem (output in $findings/$name.log)")
  fi
done

if [ ${#failures[@]} -gt 0 ]; then
  for failure in "${failures[@]}"; do echo "run-fuzzers: FAIL $failure" >&2; done
  exit 1
fi
echo "run-fuzzers: ${#sources[@]} harnesses ran ${seconds}s each and found nothing"
