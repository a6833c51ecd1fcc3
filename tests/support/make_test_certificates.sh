#!/usr/bin/env bash
# Writes the certificates of the loopback test servers into OUTDIR:
#   ca.pem, ca.key, ca.der          the test CA that the tests trust
#   server.pem, server.key          signed by it, for 127.0.0.1, ::1 and localhost
#   other-ca.pem                    a second CA that nobody trusts
#   other-server.pem, other-server.key  signed by that second CA, same names
#   other-host.pem, other-host.key  signed by the trusted test CA, but for
#                                   other-host.invalid only (no loopback name)
# Does nothing when OUTDIR already holds the whole set; a set that lacks a
# piece is made anew. The keys are throwaway test keys (EC P-256, quick to
# make) made on the spot; they never leave the build tree or temporary folder.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
out=$1
mkdir -p "$out"
# Test processes may ask for the same folder at the same time: one makes the
# set, the others wait for it and then find it complete.
exec 9>"$out/.lock"
flock 9
# ca.pem last: it is moved in after every other file of the set.
files=(ca.key ca.der server.pem server.key other-ca.pem other-server.pem other-server.key
  other-host.pem other-host.key ca.pem)
complete=1
for f in "${files[@]}"; do
  [ -f "$out/$f" ] || complete=0
done
if [ "$complete" -eq 1 ]; then
  exit 0
fi

# Build everything in a scratch folder inside OUTDIR and move it in at the end,
# so that an interrupted run never leaves a half-made set behind.
work=$(mktemp -d "$out/.make-certificates.XXXXXX")
trap 'rm -rf "$work"' EXIT

make_ca() {  # name, common name
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -sha256 -days 3650 \
    -subj "/CN=$2" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$work/$1.key" -out "$work/$1.pem" 2>/dev/null
}

make_server() {  # name, signing CA name, common name, subjectAltName
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -sha256 -subj "/CN=$3" \
    -keyout "$work/$1.key" -out "$work/$1.csr" 2>/dev/null
  printf '%s\n' "basicConstraints=critical,CA:FALSE" \
    "keyUsage=critical,digitalSignature,keyEncipherment" \
    "extendedKeyUsage=serverAuth" \
    "subjectAltName=$4" >"$work/$1.ext"
  openssl x509 -req -sha256 -days 3650 -in "$work/$1.csr" \
    -CA "$work/$2.pem" -CAkey "$work/$2.key" -CAcreateserial \
    -extfile "$work/$1.ext" -out "$work/$1.pem" 2>/dev/null
}

loopback_names="IP:127.0.0.1,IP:::1,DNS:localhost,DNS:127.0.0.1"
make_ca ca "ZEFORA Test CA"
make_ca other-ca "Untrusted Test CA"
make_server server ca localhost "$loopback_names"
make_server other-server other-ca localhost "$loopback_names"
make_server other-host ca other-host.invalid "DNS:other-host.invalid"
openssl x509 -in "$work/ca.pem" -outform DER -out "$work/ca.der"

for f in "${files[@]}"; do
  mv -f "$work/$f" "$out/$f"
done
