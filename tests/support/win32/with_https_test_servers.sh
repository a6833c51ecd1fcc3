#!/usr/bin/env bash
# Runs a command (normally a Windows test program under Wine) with the three
# loopback HTTPS servers that the Windows transport tests talk to, and stops
# them afterwards, also when the command fails:
#
#   with_https_test_servers.sh WORKDIR CERTDIR -- COMMAND...
#
# WORKDIR receives the routes file, the request log and the port files;
# CERTDIR holds the certificates of make_test_certificates.sh. The command
# sees ZEFORA_TEST_HTTPS_PORT, ZEFORA_TEST_HTTPS_ROUTES, ZEFORA_TEST_HTTPS_LOG
# (the last two as Windows paths, through winepath), ZEFORA_TEST_HTTPS_FOLDER
# (WORKDIR as the servers see it, for files that routes name),
# ZEFORA_TEST_UNTRUSTED_HTTPS_PORT (a certificate from a CA nobody trusts) and
# ZEFORA_TEST_OTHER_HOST_HTTPS_PORT (a certificate from the trusted test CA for
# another host name). Its exit code is the script's.
set -euo pipefail

if [ $# -lt 4 ] || [ "$3" != "--" ]; then
  echo "usage: $0 WORKDIR CERTDIR -- COMMAND..." >&2
  exit 2
fi
work=$(realpath -m "$1")
certs=$(realpath "$2")
shift 3
here=$(dirname "$(realpath "$0")")
server="$here/../https_server.py"

mkdir -p "$work"
rm -f "$work/port" "$work/untrusted-port" "$work/other-host-port" "$work/requests.log"
echo '{"routes": {}}' >"$work/routes.json"

pids=()
stop_servers() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_servers EXIT

python3 "$server" --routes "$work/routes.json" --port-file "$work/port" \
  --cert "$certs/server.pem" --key "$certs/server.key" --log "$work/requests.log" \
  --deadline 600 &
pids+=($!)
python3 "$server" --routes "$work/routes.json" --port-file "$work/untrusted-port" \
  --cert "$certs/other-server.pem" --key "$certs/other-server.key" --deadline 600 &
pids+=($!)
python3 "$server" --routes "$work/routes.json" --port-file "$work/other-host-port" \
  --cert "$certs/other-host.pem" --key "$certs/other-host.key" --deadline 600 &
pids+=($!)

port_files=("$work/port" "$work/untrusted-port" "$work/other-host-port")
all_listen() {
  for f in "${port_files[@]}"; do [ -s "$f" ] || return 1; done
}
for _ in $(seq 100); do
  all_listen && break
  sleep 0.1
done
if ! all_listen; then
  echo "with_https_test_servers: the servers did not start within 10 s" >&2
  exit 1
fi

windows_path() { winepath -w "$1" 2>/dev/null; }
ZEFORA_TEST_HTTPS_PORT=$(cat "$work/port")
ZEFORA_TEST_UNTRUSTED_HTTPS_PORT=$(cat "$work/untrusted-port")
ZEFORA_TEST_OTHER_HOST_HTTPS_PORT=$(cat "$work/other-host-port")
ZEFORA_TEST_HTTPS_ROUTES=$(windows_path "$work/routes.json")
ZEFORA_TEST_HTTPS_LOG=$(windows_path "$work/requests.log")
ZEFORA_TEST_HTTPS_FOLDER=$work
export ZEFORA_TEST_HTTPS_PORT ZEFORA_TEST_UNTRUSTED_HTTPS_PORT ZEFORA_TEST_OTHER_HOST_HTTPS_PORT \
  ZEFORA_TEST_HTTPS_ROUTES ZEFORA_TEST_HTTPS_LOG ZEFORA_TEST_HTTPS_FOLDER
# Wine hands the Unix environment on to Windows programs.
set +e
"$@"
status=$?
set -e
exit "$status"
