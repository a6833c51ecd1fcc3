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
# another host name). Its exit code is the script's. Runs in a Wine prefix's
# environment (tests/support/wine_session.py).
set -euo pipefail

if [ $# -lt 4 ] || [ "$3" != "--" ]; then
  echo "usage: $0 WORKDIR CERTDIR -- COMMAND..." >&2
  exit 2
fi
work=$(realpath -m "$1")
certs=$(realpath "$2")
shift 3
here=$(dirname "$(realpath "$0")")

mkdir -p "$work"
echo '{"routes": {}}' >"$work/routes.json"

# Wine hands the Unix environment on to Windows programs.
ZEFORA_TEST_HTTPS_ROUTES=$(winepath -w "$work/routes.json" 2>/dev/null)
ZEFORA_TEST_HTTPS_LOG=$(winepath -w "$work/requests.log" 2>/dev/null)
ZEFORA_TEST_HTTPS_FOLDER=$work
export ZEFORA_TEST_HTTPS_ROUTES ZEFORA_TEST_HTTPS_LOG ZEFORA_TEST_HTTPS_FOLDER

# Each serve runs the next one, and the last the command, while its server
# serves; each stops its own server when what it runs has ended.
serve=(python3 "$here/../loopback.py" serve --work-dir "$work" --routes "$work/routes.json"
  --deadline 1800)
exec "${serve[@]}" --name main --certificate "$certs/server" --log "$work/requests.log" \
  --port-variable ZEFORA_TEST_HTTPS_PORT -- \
  "${serve[@]}" --name untrusted --certificate "$certs/other-server" \
  --port-variable ZEFORA_TEST_UNTRUSTED_HTTPS_PORT -- \
  "${serve[@]}" --name other-host --certificate "$certs/other-host" \
  --port-variable ZEFORA_TEST_OTHER_HOST_HTTPS_PORT -- \
  "$@"
