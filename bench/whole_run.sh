#!/usr/bin/env bash
# Whole-run benchmark: the setup from start to exit against nginx on
# loopback, next to the same job done by hand with the usual tools.
#
#   bash bench/whole_run.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR (default build/bench-whole-run) gets a benchmark variant of
# zefora-kurulum whose build settings point at nginx's port and at a key made
# for it; the product code is the same. nginx (nginx-light) serves a signed
# setup of 256 MiB (a program that does nothing) and its manifest, with the
# loopback test certificate, from a config, pid, logs and temp folders of its
# own in BUILD_DIR, and is stopped at the end.
#
# Measured RUNS times each (default 3), wall time and peak resident memory
# by GNU time:
#   setup   zefora-kurulum (fetch, download, verify, stage, start)
#   manual  curl -o FILE URL, then minisign -Vm FILE -p KEY
#   curl    curl -o /dev/null URL
#   verify  minisign -Vm FILE -p KEY
#   write   dd if=FILE of=OUT bs=4M conv=fsync
# Then RUNS times the same setup from a second server of the same nginx that
# sends at most 100 MB/s (nginx's limit_rate, which lets the first second's
# worth go at once), as a fast line does, through last_byte_to_start_bench:
# the milliseconds from the last byte to the started setup, split into the
# end of the transfer, the signature check, the staging and the start, next
# to the median of `write` above for the same bytes.
# It prints the figures, the medians and the setup's ratios; it checks
# nothing and always ends with 0 once the figures are printed.
# ZEFORA_BENCH_PORT: nginx's port (default 47460; the paced server listens on
# the next one), for runs side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

build=$(realpath -m "${1:-build/bench-whole-run}")
runs=${2:-3}
port=${ZEFORA_BENCH_PORT:-47460}
paced_port=$((port + 1))
paced_rate=100000000
size_mib=256
url_base=https://127.0.0.1:$port
paced_base=https://127.0.0.1:$paced_port

for tool in nginx curl minisign /usr/bin/time dd python3; do
  command -v "$tool" >/dev/null || {
    echo "whole_run: $tool is missing (bash tools/install-dependencies.sh)" >&2
    exit 1
  }
done

echo "== building the benchmark variant into $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZEFORA_UPDATE_URL="$url_base/surum/latest.json" \
  -DZEFORA_PUBLIC_KEY="$build/keys/bench.pub" -DZEFORA_GENERATE_KEY=ON \
  -DZEFORA_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j 8 --target zefora-kurulum zefora-release last_byte_to_start_bench \
  >/dev/null
built_program() {
  find "$build" -type f -name "$1" -perm -u+x -not -path '*/CMakeFiles/*' | head -n 1
}
program=$(built_program zefora-kurulum)
release_tool=$(built_program zefora-release)
paced_bench=$(built_program last_byte_to_start_bench)
[ -n "$program" ] && [ -n "$release_tool" ] && [ -n "$paced_bench" ] ||
  { echo "whole_run: build gave no programs" >&2; exit 1; }

work=$build/whole-run
www=$work/www
paced_www=$work/www-paced
nginx_dir=$work/nginx
out=$work/out
mkdir -p "$www/surum" "$www/indir" "$paced_www/surum" "$nginx_dir/tmp" "$out"
bash tests/support/make_test_certificates.sh "$build/certificates"
key=$build/keys/bench.pub

setup=$www/indir/ZEFORA_bench_setup.exe
if [ ! -f "$setup" ] || [ "$(stat -c %s "$setup")" -ne $((size_mib * 1024 * 1024)) ] \
   || [ ! -f "$setup.minisig" ] || ! minisign -Vq -m "$setup" -p "$key" -x "$setup.minisig"; then
  echo "== making the signed ${size_mib} MiB setup"
  printf '#!/bin/sh\nexit 0\n' >"$setup"
  head -c $((size_mib * 1024 * 1024 - 17)) /dev/urandom >>"$setup"
  minisign -S -s "$build/keys/bench.key" -m "$setup" -x "$setup.minisig" -t "whole-run benchmark" \
    >/dev/null
fi
"$release_tool" make --version bench --url "$url_base/indir/ZEFORA_bench_setup.exe" \
  --minisig "$setup.minisig" --setup "$setup" --public-key "$key" --allow-version-mismatch \
  --force --output "$www/surum/latest.json"
# The paced server serves the same file under a manifest that names it there.
ln -sfn "$www/indir" "$paced_www/indir"
"$release_tool" make --version bench --url "$paced_base/indir/ZEFORA_bench_setup.exe" \
  --minisig "$setup.minisig" --setup "$setup" --public-key "$key" --allow-version-mismatch \
  --force --output "$paced_www/surum/latest.json"
# nginx's workers drop root rights; they only need to read what they serve.
chmod -R a+rX "$www" "$paced_www"

cat >"$nginx_dir/nginx.conf" <<EOF
worker_processes 1;
pid $nginx_dir/nginx.pid;
error_log $nginx_dir/error.log warn;
events { worker_connections 64; }
http {
  access_log $nginx_dir/access.log;
  client_body_temp_path $nginx_dir/tmp/body;
  proxy_temp_path $nginx_dir/tmp/proxy;
  fastcgi_temp_path $nginx_dir/tmp/fastcgi;
  uwsgi_temp_path $nginx_dir/tmp/uwsgi;
  scgi_temp_path $nginx_dir/tmp/scgi;
  sendfile on;
  default_type application/octet-stream;
  types { application/json json; }
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $build/certificates/server.pem;
    ssl_certificate_key $build/certificates/server.key;
    root $www;
  }
  server {
    listen 127.0.0.1:$paced_port ssl;
    ssl_certificate $build/certificates/server.pem;
    ssl_certificate_key $build/certificates/server.key;
    root $paced_www;
    limit_rate $paced_rate;
  }
}
EOF

nginx -t -q -p "$nginx_dir" -c "$nginx_dir/nginx.conf"
nginx -p "$nginx_dir" -c "$nginx_dir/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
stop_nginx() {
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$out"
}
trap stop_nginx EXIT
ready=0
for _ in $(seq 1 200); do
  if curl -sf --cacert "$build/certificates/ca.pem" -o /dev/null "$url_base/surum/latest.json"; then
    ready=1
    break
  fi
  kill -0 "$nginx_pid" 2>/dev/null || break
  sleep 0.05
done
[ "$ready" -eq 1 ] || { echo "whole_run: nginx did not answer in 10 s" >&2; cat "$nginx_dir/error.log" >&2; exit 1; }

setup_url=$url_base/indir/ZEFORA_bench_setup.exe
downloaded=$out/downloaded.exe
export SSL_CERT_FILE=$build/certificates/ca.pem

# measure NAME COMMAND...: one timed run; appends "NAME wall rss" to figures.
figures=$work/figures
: >"$figures"
measure() {
  local name=$1
  shift
  local timing=$out/time
  sync
  if ! /usr/bin/time -f '%e %M' -o "$timing" "$@" >"$out/stdout" 2>"$out/stderr"; then
    echo "whole_run: $name failed:" >&2
    cat "$out/stderr" >&2
    exit 1
  fi
  read -r wall rss <"$timing"
  awk -v n="$name" -v w="$wall" -v r="$rss" 'BEGIN { printf "%-7s %8.2f s %9.1f MiB\n", n, w, r / 1024 }'
  echo "$name $wall $rss" >>"$figures"
}

run_setup() {
  rm -rf "$out/tmp"
  mkdir -p "$out/tmp"
  TMPDIR=$out/tmp "$program"
}
manual() {
  curl -s --cacert "$SSL_CERT_FILE" -o "$downloaded" "$setup_url" &&
    minisign -Vm "$downloaded" -p "$key" -x "$setup.minisig"
}

# Other work on the machine moves the figures; the load goes with them.
echo "== $runs runs each ($(nproc) cores, file ${size_mib} MiB), load at start: $(uptime | sed 's/.*load average: //')"
export -f run_setup manual
export program out downloaded setup_url key setup
for i in $(seq 1 "$runs"); do
  measure setup bash -c run_setup
  rm -f "$downloaded"
  measure manual bash -c manual
  measure curl curl -s --cacert "$SSL_CERT_FILE" -o /dev/null "$setup_url"
  measure verify minisign -Vm "$downloaded" -p "$key" -x "$setup.minisig"
  measure write dd if="$downloaded" of="$out/written.exe" bs=4M conv=fsync
  rm -f "$out/written.exe"
done

echo "== $runs paced runs ($((paced_rate / 1000000)) MB/s) from the last byte to the started setup"
rm -rf "$out/tmp"
mkdir -p "$out/tmp"
TMPDIR=$out/tmp ZEFORA_BENCH_UPDATE_URL=$paced_base/surum/latest.json ZEFORA_BENCH_PUBLIC_KEY=$key \
  "$paced_bench" --benchmark_repetitions="$runs" --benchmark_out="$work/paced.json" \
  --benchmark_out_format=json

echo "== load at end: $(uptime | sed 's/.*load average: //')"
python3 - "$figures" "$size_mib" "$work/paced.json" <<'EOF'
import json
import statistics, sys
figures = {}
for line in open(sys.argv[1]):
    name, wall, rss = line.split()
    figures.setdefault(name, []).append((float(wall), int(rss) / 1024))
size = float(sys.argv[2])
median = {name: (statistics.median(w for w, _ in v), statistics.median(r for _, r in v))
          for name, v in figures.items()}
print("== medians")
for name, (wall, rss) in median.items():
    print("%-7s %8.2f s %9.1f MiB" % (name, wall, rss))
steps = sum(median[n][0] for n in ("curl", "verify", "write"))
wall, rss = median["setup"]
print("setup / manual wall       %.2f" % (wall / median["manual"][0]))
print("setup / sum of the steps  %.2f  (target at most 1.05; sum %.2f s)" % (wall / steps, steps))
print("setup peak memory         %.1f MiB  (target at most %.1f MiB = 1.06 x %d)"
      % (rss, 1.06 * size, size))
paced = next((b for b in json.load(open(sys.argv[3]))["benchmarks"]
              if b.get("aggregate_name") == "median" and "signature" in b), None)
if paced is None:
    sys.exit("whole_run: the paced runs gave no figures (see their error above)")
write_ms = median["write"][0] * 1000
print("== paced, medians in ms")
print("last block to the end of the transfer  %8.1f" % paced["last_block_to_end"])
print("signature check after the last byte    %8.1f  (target at most 5)" % paced["signature"])
print("staging                                %8.1f" % paced["staging"])
print("start                                  %8.1f" % paced["start"])
print("last byte to the started setup         %8.1f" % paced["last_byte_to_start"])
print("dd conv=fsync of the same bytes        %8.1f" % write_ms)
print("last byte to start / dd                %8.2f  (target at most 1.10)"
      % (paced["last_byte_to_start"] / write_ms))
EOF
