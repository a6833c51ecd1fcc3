#!/usr/bin/env bash
# Installs every Debian package that building, testing, fuzzing, benchmarking,
# releasing and the demo need, and fetches Debian's libsodium source package
# for the Windows build (tools/fetch-sodium-source.sh) and the pinned SBOM
# validator (tools/fetch-sbom-validator.sh), so that configure, build and the
# release afterwards need neither root nor package registries. The one place that
# changes the machine. Safe to run again: it skips what is already there, and
# when everything is, it makes no network call.
#
#   tools/install-dependencies.sh             everything
#   tools/install-dependencies.sh --release   only what the release routine needs
set -euo pipefail

# The release routine builds both programs, checks, signs and inspects the
# executable, signs the setup, writes the manifest, the release record and the
# SBOM (jq; the validator runs on node), uploads and reads back what the host
# serves (curl).
release_packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libsodium-dev libcurl4-openssl-dev minisign
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  dpkg-dev patch
  osslsigncode
  curl jq
)
# node and npm, for the SBOM validator: Debian's packages, unless the machine
# has both commands already (from a nodejs package that brings npm along and
# conflicts with Debian's npm).
node_packages=(nodejs npm)
# The tests, fuzzing, the benchmarks and the demo.
test_packages=(
  libgtest-dev googletest libbenchmark-dev
  openssl python3 time
  clang-16 libclang-rt-16-dev
  nginx-light
  wine wine64 xvfb xauth imagemagick
)

case "$*" in
  "") packages=("${release_packages[@]}" "${test_packages[@]}") ;;
  --release) packages=("${release_packages[@]}") ;;
  *)
    echo "usage: $0 [--release]" >&2
    exit 2
    ;;
esac

if [ "$(id -u)" -ne 0 ]; then
  echo "install-dependencies: run as root (apt-get needs it)" >&2
  exit 1
fi

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=("${node_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  # dpkg-query fails for a package it has never heard of: that one is missing.
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null) || status=""
  grep -q 'install ok installed' <<<"$status" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# apt-get source needs a deb-src entry. Derive one from the machine's own
# source list, so that the repository never names a mirror.
has_source_entry() {
  grep -Eqs '^[[:space:]]*Types:.*deb-src' /etc/apt/sources.list.d/*.sources ||
    grep -Eqs '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list
}
if ! has_source_entry; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed -E 's/^([[:space:]]*Types:).*/\1 deb-src/' /etc/apt/sources.list.d/debian.sources \
      >/etc/apt/sources.list.d/zefora-deb-src.sources
  elif grep -Eqs '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list; then
    sed -nE 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' /etc/apt/sources.list \
      >/etc/apt/sources.list.d/zefora-deb-src.list
  else
    echo "install-dependencies: no deb-src entry and no apt source to derive one from" >&2
    exit 1
  fi
fi
# A new entry, or lists that predate it: apt knows no source packages yet.
# The whole answer first: under pipefail, apt-cache cut off by an early-exiting
# grep -q would fail the pipeline and read as no source package.
if ! known_sources=$(apt-cache showsrc libsodium 2>/dev/null) ||
  ! grep -q '^Package: libsodium$' <<<"$known_sources"; then
  apt-get update -qq
fi

bash "$(dirname "$0")/fetch-sodium-source.sh"
bash "$(dirname "$0")/fetch-sbom-validator.sh"
