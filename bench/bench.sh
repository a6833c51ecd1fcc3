#!/usr/bin/env bash
# Every benchmark in one run; prints figures and checks nothing:
#   the JSON reader on 1 MiB and 10 MiB documents,
#   peak memory of reading a 30 MiB manifest of numbers and of checking a
#   50 MiB signature field of line feeds,
#   the signature check of 256 MiB in memory (digest in the download's blocks,
#   then verify_setup_signature) next to `minisign -Vm` on the same file, and
#   `zefora-release verify` on that file with its peak memory,
#   the whole setup against nginx next to curl, minisign and dd, and from a
#   server paced at 100 MB/s the time from the last byte to the started setup
#   (signature check, staging) next to dd conv=fsync.
#   bash bench/bench.sh [BUILD_DIR]      (default build/linux, configured with the linux preset)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/linux}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset linux
fi
cmake --build "$build" --target json_reader_bench peak_memory_bench signature_verification_bench \
  >/dev/null

echo "== JSON reader"
"$build/bench/json_reader_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
echo
echo "== Peak memory of the steps that read large input"
"$build/bench/peak_memory_bench"
echo
bash "$root/bench/bench-signature.sh" "$build" 5
echo
bash "$root/bench/whole_run.sh" "$build/bench-whole-run" 3
