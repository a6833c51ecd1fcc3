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
# It prints the figures, the medians and the setup's ratios; it checks
# nothing and always ends with 0 once the figures are printed.
# ZEFORA_BENCH_PORT: nginx's port (default 47460), for runs side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

build=$(realpath -m "${1:-build/bench-whole-run}")
runs=${2:-3}
port=${ZEFORA_BENCH_PORT:-47460}
size_mib=256
url_base=https://127.0.0.1:$port

for tool in nginx curl minisign /usr/bin/time dd python3; do
  command -v "$tool" >/dev/null || {
    echo "whole_run: $tool is missing (bash tools/install-dependencies.sh)" >&2
    exit 1
  }
done

echo "== building the benchmark variant into $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZEFORA_UPDATE_URL="$url_base/surum/latest.json" \
  -DZEFORA_PUBLIC_KEY="$build/keys/bench.pub" -DZEFORA_GENERATE_KEY=ON >/dev/null
cmake --build "$build" -j 8 --target zefora-kurulum zefora-release >/dev/null
built_program() {
  find "$build" -type f -name "$1" -perm -u+x -not -path '*/CMakeFiles/*' | head -n 1
}
program=$(built_program zefora-kurulum)
release_tool=$(built_program zefora-release)
[ -n "$program" ] && [ -n "$release_tool" ] || { echo "whole_run: build gave no programs" >&2; exit 1; }

work=$build/whole-run
www=$work/www
nginx_dir=$work/nginx
out=$work/out
mkdir -p "$www/surum" "$www/indir" "$nginx_dir/tmp" "$out"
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
# nginx's workers drop root rights; they only need to read what they serve.
chmod -R a+rX "$www"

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

echo "== load at end: $(uptime | sed 's/.*load average: //')"
python3 - "$figures" "$size_mib" <<'EOF'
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
print("setup / sum of the steps  %.2f  (target at most 1.10; sum %.2f s)" % (wall / steps, steps))
print("setup peak memory         %.1f MiB  (target at most %.1f MiB = 1.06 x %d)"
      % (rss, 1.06 * size, size))
EOF
