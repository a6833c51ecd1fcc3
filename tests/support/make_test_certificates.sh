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

# Whether the ECDSA signature of certificate FILE has both of its numbers at
# the full 32 bytes of P-256. One in 128 signatures has a shorter one, and
# Wine's certificate check refuses such a signature: every connection to a
# server with that certificate, or with one of that CA, then fails with 12157
# for the whole life of the set, which is kept between runs.
full_length_signature() {
  local offset numbers
  # The signature is the certificate's last BIT STRING: two DER INTEGERs.
  offset=$(openssl asn1parse -in "$1" |
    awk '/BIT STRING/ { split($1, at, ":"); last = at[1] } END { print last }')
  [ -n "$offset" ] || return 1
  numbers=$(openssl asn1parse -in "$1" -strparse "$offset" | awk -F: '/INTEGER/ { print $NF }')
  [ "$(printf '%s\n' "$numbers" | awk 'length($0) == 64' | wc -l)" -eq 2 ]
}

# signed FILE COMMAND...: runs COMMAND, which writes FILE, until FILE has a
# full-length signature (each try signs anew), at most 32 times; what
# COMMAND says on its standard error is dropped.
signed() {
  local file=$1 try
  shift
  for try in $(seq 32); do
    "$@" 2>/dev/null
    if full_length_signature "$file"; then
      return 0
    fi
  done
  echo "make_test_certificates: no full-length signature for $file in 32 tries" >&2
  return 1
}

make_ca() {  # name, common name
  signed "$work/$1.pem" openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 \
    -nodes -sha256 -days 3650 \
    -subj "/CN=$2" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$work/$1.key" -out "$work/$1.pem"
}

make_server() {  # name, signing CA name, common name, subjectAltName
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -sha256 -subj "/CN=$3" \
    -keyout "$work/$1.key" -out "$work/$1.csr" 2>/dev/null
  printf '%s\n' "basicConstraints=critical,CA:FALSE" \
    "keyUsage=critical,digitalSignature,keyEncipherment" \
    "extendedKeyUsage=serverAuth" \
    "subjectAltName=$4" >"$work/$1.ext"
  signed "$work/$1.pem" openssl x509 -req -sha256 -days 3650 -in "$work/$1.csr" \
    -CA "$work/$2.pem" -CAkey "$work/$2.key" -CAcreateserial \
    -extfile "$work/$1.ext" -out "$work/$1.pem"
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
