#!/usr/bin/env bash
# Times the signature check of a 256 MiB file held in memory (its digest
# taken in the download's blocks, then verify_setup_signature) and
# `minisign -Vm` on the same file and key, and prints both with their ratio
# (target: ours at most 1.1 times minisign's); then `zefora-release verify` on
# the same file, which reads it block by block, with its time and peak memory.
# Figures, not a test: it never fails on the ratio.
#   bash bench/bench-signature.sh [BUILD_DIR] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/linux}
runs=${2:-5}
bench=$build/bench/signature_verification_bench

tool=$build/bin/zefora-release

cmake --build "$build" --target signature_verification_bench zefora-release >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

head -c $((256 << 20)) /dev/urandom > "$work/setup.exe"
minisign -G -W -p "$work/bench.pub" -s "$work/bench.key" >/dev/null
minisign -S -s "$work/bench.key" -m "$work/setup.exe" -x "$work/setup.exe.minisig" \
  -t "benchmark" >/dev/null
rm -f "$work/bench.key"

echo "== digest in 64 KiB blocks and verify_setup_signature, 256 MiB in memory ($runs repetitions)"
ZEFORA_BENCH_SETUP="$work/setup.exe" ZEFORA_BENCH_SIGNATURE="$work/setup.exe.minisig" \
  ZEFORA_BENCH_PUBLIC_KEY="$work/bench.pub" \
  "$bench" --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true \
  --benchmark_out="$work/ours.json" --benchmark_out_format=json

echo "== minisign -Vm on the same file ($runs runs, file in the page cache)"
python3 - "$work" "$runs" <<'PY'
import json, statistics, subprocess, sys, time
work, runs = sys.argv[1], int(sys.argv[2])
command = ["minisign", "-V", "-q", "-m", f"{work}/setup.exe", "-x", f"{work}/setup.exe.minisig",
           "-p", f"{work}/bench.pub"]
subprocess.run(command, check=True, timeout=120)  # warm the page cache
times = []
for _ in range(runs):
    start = time.perf_counter()
    subprocess.run(command, check=True, timeout=120)
    times.append((time.perf_counter() - start) * 1000)
theirs = statistics.median(times)
report = json.load(open(f"{work}/ours.json"))
ours = next(b["real_time"] for b in report["benchmarks"]
            if b.get("aggregate_name") == "median")
print(f"minisign -Vm: median {theirs:.1f} ms (runs: {', '.join(f'{t:.1f}' for t in times)})")
print(f"verify_setup_signature: median {ours:.1f} ms")
print(f"ratio ours/minisign: {ours / theirs:.3f} (target <= 1.1)")
PY

echo "== zefora-release verify on the same file ($runs runs, file in the page cache)"
"$tool" make --version 1 --url https://h/z.exe --minisig "$work/setup.exe.minisig" \
  --setup "$work/setup.exe" --public-key "$work/bench.pub" --allow-version-mismatch \
  --output "$work/latest.json" >/dev/null
python3 - "$work" "$runs" "$tool" <<'PY'
import resource, statistics, subprocess, sys, time
work, runs, tool = sys.argv[1], int(sys.argv[2]), sys.argv[3]
command = [tool, "verify", "--public-key", f"{work}/bench.pub", "--manifest",
           f"{work}/latest.json", "--setup", f"{work}/setup.exe"]
times = []
for _ in range(runs):
    start = time.perf_counter()
    subprocess.run(command, check=True, timeout=120, stdout=subprocess.DEVNULL)
    times.append((time.perf_counter() - start) * 1000)
# The largest resident set of the children of this interpreter: the verify runs alone.
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
print(f"zefora-release verify: median {statistics.median(times):.1f} ms "
      f"(runs: {', '.join(f'{t:.1f}' for t in times)}), peak resident {peak:.1f} MiB")
PY
