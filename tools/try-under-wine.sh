#!/usr/bin/env bash
# Runs a Windows program under Wine as a user's machine would run it against
# an update host whose certificate comes from a private CA. First it checks,
# with openssl, that HOST serves a certificate that chains to CA and names
# HOST as it is addressed (Wine's WinHTTP refuses one that does not, with
# code 12157 and no reason). Then it runs EXE in a fresh Wine prefix of its
# own, with an X display of its own, that trusts CA (tests/support/
# wine_session.py --trust-ca). Ends with the program's exit code; with 3
# when the host check fails (nothing runs then), 2 for bad arguments or a
# missing file. Removes the prefix and stops the display, also on failure.
#
#   tools/try-under-wine.sh --ca CA.pem --host HOST[:PORT] [--trust-tool FILE.exe] \
#       EXE [ARGUMENT...]
#
# --trust-tool: trust_test_ca.exe, which the windows preset builds (default
# build/windows/tests/end_to_end/trust_test_ca.exe). The wine on PATH runs
# it all; ZEFORA_WINE_TEMPLATE (a booted prefix) spares the boot.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  echo "usage: $0 --ca CA.pem --host HOST[:PORT] [--trust-tool trust_test_ca.exe] EXE [ARGUMENT...]" >&2
  exit 2
}
fail() {
  echo "try-under-wine: $*" >&2
  exit 2
}
refuse() {
  echo "try-under-wine: $*" >&2
  exit 3
}

ca= host= trust_tool="$root/build/windows/tests/end_to_end/trust_test_ca.exe"
while [ $# -gt 0 ]; do
  case $1 in
    --ca) [ $# -ge 2 ] || usage; ca=$2; shift 2 ;;
    --host) [ $# -ge 2 ] || usage; host=$2; shift 2 ;;
    --trust-tool) [ $# -ge 2 ] || usage; trust_tool=$2; shift 2 ;;
    --) shift; break ;;
    -*) echo "try-under-wine: unknown option $1" >&2; usage ;;
    *) break ;;
  esac
done
[ -n "$ca" ] && [ -n "$host" ] && [ $# -ge 1 ] || usage
exe=$1
shift
[ -f "$ca" ] || fail "no CA certificate file $ca"
[ -f "$exe" ] || fail "no program $exe"
[ -f "$trust_tool" ] || fail "no $trust_tool: build it with cmake --preset windows &&" \
  "cmake --build --preset windows --target zefora_trust_test_ca, or name it with --trust-tool"

# HOST, [IPv6]:PORT or NAME:PORT; the port defaults to 443.
if [[ $host =~ ^\[([0-9A-Fa-f:.]+)\](:([0-9]+))?$ ]]; then
  name=${BASH_REMATCH[1]} port=${BASH_REMATCH[3]:-443} connect="[${BASH_REMATCH[1]}]"
elif [[ $host =~ ^([^:/]+)(:([0-9]+))?$ ]]; then
  name=${BASH_REMATCH[1]} port=${BASH_REMATCH[3]:-443} connect=$name
else
  fail "--host $host is not HOST[:PORT]"
fi
if [[ $name =~ ^[0-9.]+$ || $name == *:* ]]; then
  checked_as=(-verify_ip "$name")
  names_hint="an IP address host must be among the certificate's subjectAltNames as an IP"
  names_hint+=" address (not only in its common name); Wine refuses it otherwise with code 12157"
else
  checked_as=(-verify_hostname "$name" -servername "$name")
  names_hint="the host name must be among the certificate's subjectAltNames as a DNS name"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/try-under-wine.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The certificate as WinHTTP under Wine will judge it: chained to CA alone,
# for the name as the address gives it.
status=0
timeout 30 openssl s_client -connect "$connect:$port" -CAfile "$ca" -verify_return_error \
  "${checked_as[@]}" </dev/null >"$work/s_client.out" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  reason=$(sed -n 's/^Verify return code: //p; s/^.*verify error:\(.*\)$/\1/p' \
    "$work/s_client.out" | head -n 1)
  [ -n "$reason" ] || reason=$(grep -v '^ *$' "$work/s_client.out" | tail -n 1)
  case $reason in
    *"mismatch"*) refuse "$host: the certificate does not name $name ($reason): $names_hint" ;;
    *) refuse "$host: no TLS connection that trusts only $ca ($reason)" ;;
  esac
fi
echo "try-under-wine: $host serves a certificate from $ca for $name"

openssl x509 -in "$ca" -outform DER -out "$work/ca.der"
status=0
python3 "$root/tests/support/wine_session.py" --prefix "$work/prefix" --fresh \
  --display 1366x768 --persistent-server --trust-ca "$work/ca.der" --trust-tool "$trust_tool" \
  -- wine "$exe" "$@" || status=$?
echo "try-under-wine: $(basename "$exe") ended with exit code $status"
exit "$status"
