#!/usr/bin/env bash
# The whole setup, once, in this terminal. On a fresh Debian 12 machine, as
# root, from anywhere:
#
#   bash tools/demo.sh
#
# It installs what it needs, builds the Linux program into build/demo with a
# throwaway signing key and an update address on loopback, makes a small demo
# setup program, signs it, writes the release manifest with zefora-release,
# serves both from a local HTTPS server (slowly, so the progress can be
# watched), runs zefora-kurulum and stops the server again. Everything it
# writes stays in build/demo.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

port=47450
build=$root/build/demo
version=1.0.0-demo
setup_path=/indir/ZEFORA_${version}_setup.exe
setup_size=$((6 * 1024 * 1024))
block_delay_ms=35

say() { printf '\n== %s\n' "$*"; }

if [ "$(id -u)" -eq 0 ]; then
  say "Installing what the build and the demo need"
  bash tools/install-dependencies.sh
else
  say "Not root: skipping the package installation (tools/install-dependencies.sh)"
fi

say "Building zefora-kurulum and zefora-release into build/demo"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZEFORA_UPDATE_URL="https://127.0.0.1:$port/surum/latest.json" \
  -DZEFORA_PUBLIC_KEY="$build/keys/demo.pub" -DZEFORA_GENERATE_KEY=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target zefora-kurulum zefora-release >/dev/null

# Both programs go into bin/ of the build tree.
program=$build/bin/zefora-kurulum
release_tool=$build/bin/zefora-release

demo=$build/demo-files
rm -rf "$demo"
mkdir -p "$demo/tmp"
bash tests/support/make_test_certificates.sh "$build/certificates"

say "Making and signing the demo setup ($((setup_size / 1024 / 1024)) MiB)"
setup=$demo/setup
greeting=$demo/greeting.txt
cat >"$setup" <<EOF
#!/bin/sh
# The demo setup: it only says hello. The padding after "exit" makes the
# download long enough to watch. It is started through a descriptor of the
# staged file, so \$0 is /proc/self/fd/N; readlink names the file.
printf 'Merhaba! ZEFORA $version demo kurulumu %s yolundan çalıştı.\n' "\$(readlink -f "\$0")" >"$greeting"
exit 0
EOF
head -c $((setup_size - $(stat -c %s "$setup"))) /dev/zero >>"$setup"
minisign -S -s "$build/keys/demo.key" -m "$setup" -x "$setup.minisig" \
  -t "ZEFORA $version demo" >/dev/null
"$release_tool" make --version "$version" --url "https://127.0.0.1:$port$setup_path" \
  --minisig "$setup.minisig" --setup "$setup" --public-key "$build/keys/demo.pub" \
  --force --output "$demo/latest.json"

cat >"$demo/routes.json" <<EOF
{"routes": {
  "/surum/latest.json": {"body_file": "$demo/latest.json",
                         "headers": {"Content-Type": "application/json"}},
  "$setup_path": {"body_file": "$setup", "block_delay_ms": $block_delay_ms,
                  "headers": {"Content-Type": "application/octet-stream"}}
}}
EOF

say "Running zefora-kurulum against the update server on https://127.0.0.1:$port"
# The server serves while the program runs, and is stopped when it ends; the
# program trusts the test CA alone and reaches the server directly.
status=0
python3 tests/support/loopback.py serve --name demo --work-dir "$demo" \
  --routes "$demo/routes.json" --certificate "$build/certificates/server" --port "$port" \
  --deadline 300 --trust "$build/certificates/ca.pem" -- \
  env TMPDIR="$demo/tmp" "$program" || status=$?

say "zefora-kurulum ended with exit code $status"
if [ "$status" -eq 0 ]; then
  # The setup is started, not waited for: give it a moment to say hello.
  for _ in $(seq 1 100); do
    [ -s "$greeting" ] && break
    sleep 0.05
  done
  if [ -s "$greeting" ]; then
    echo "The started demo setup wrote:"
    cat "$greeting"
  else
    echo "demo: the started demo setup wrote no greeting within 5 s" >&2
    status=1
  fi
  echo "Staged file: $(ls "$demo/tmp/zefora-kurulum/"*)"
fi
exit "$status"
