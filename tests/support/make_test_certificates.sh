#!/usr/bin/env bash
# Writes the certificates of the loopback test servers into OUTDIR:
#   ca.pem, ca.key, ca.der          the test CA that the tests trust
#   server.pem, server.key          signed by it, for 127.0.0.1, ::1 and localhost
#   other-ca.pem                    a second CA that nobody trusts
#   other-server.pem, other-server.key  signed by that second CA, same names
# Does nothing when OUTDIR/ca.pem already exists. The keys are throwaway test
# keys (EC P-256, quick to make) made on the spot; they never leave the build
# tree or temporary folder.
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
if [ -f "$out/ca.pem" ]; then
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

make_server() {  # name, signing CA name
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -sha256 -subj "/CN=localhost" \
    -keyout "$work/$1.key" -out "$work/$1.csr" 2>/dev/null
  cat >"$work/$1.ext" <<'EOF'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost,DNS:127.0.0.1
EOF
  openssl x509 -req -sha256 -days 3650 -in "$work/$1.csr" \
    -CA "$work/$2.pem" -CAkey "$work/$2.key" -CAcreateserial \
    -extfile "$work/$1.ext" -out "$work/$1.pem" 2>/dev/null
}

make_ca ca "ZEFORA Test CA"
make_ca other-ca "Untrusted Test CA"
make_server server ca
make_server other-server other-ca
openssl x509 -in "$work/ca.pem" -outform DER -out "$work/ca.der"

for f in ca.key ca.der server.pem server.key other-ca.pem other-server.pem other-server.key; do
  mv -f "$work/$f" "$out/$f"
done
# ca.pem last: its presence says the set is complete.
mv -f "$work/ca.pem" "$out/ca.pem"
