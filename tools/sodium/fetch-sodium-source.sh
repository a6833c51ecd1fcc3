#!/usr/bin/env bash
# Fetches Debian's source package of libsodium, the one version the Windows
# build is made from, into build/sources/libsodium of this repository (or
# DEST). Does nothing when that version is there already. Needs the network
# and a deb-src entry in apt's configuration (tools/install-dependencies.sh
# adds one), but not root: configure and build read only what this fetched.
#
#   tools/sodium/fetch-sodium-source.sh [DEST]
set -euo pipefail

# The version every Windows build of this commit is made from: raising it
# changes the release executable's bytes, and THIRD-PARTY-NOTICES names it.
version=1.0.18-1+deb12u1

root=$(cd "$(dirname "$0")/../.." && pwd)
dest=${1:-$root/build/sources/libsodium}
dsc="libsodium_${version}.dsc"

if [ -f "$dest/$dsc" ]; then
  exit 0
fi
mkdir -p "$(dirname "$dest")"
partial="$dest.partial"
rm -rf "$partial"
mkdir "$partial"
# As root, apt downloads as its own unprivileged user: give it the folder.
if [ "$(id -u)" -eq 0 ] && id -u _apt >/dev/null 2>&1; then
  chown _apt "$partial"
fi
if ! (cd "$partial" && apt-get source --download-only -qq "libsodium=$version" >/dev/null); then
  echo "fetch-sodium-source: apt-get source libsodium=$version failed; apt needs a deb-src" \
    "entry (tools/install-dependencies.sh adds one)" >&2
  rm -rf "$partial"
  exit 1
fi
if [ ! -f "$partial/$dsc" ]; then
  echo "fetch-sodium-source: apt-get source gave no $dsc" >&2
  rm -rf "$partial"
  exit 1
fi
chown -R "$(id -u):$(id -g)" "$partial"
chmod -R u=rwX,go=rX "$partial"
rm -rf "$dest"
mv "$partial" "$dest"
echo "fetch-sodium-source: libsodium $version in $dest"
