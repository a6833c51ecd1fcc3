#!/usr/bin/env bash
# Installs every Debian package that building, testing, fuzzing, benchmarking,
# releasing and the demo need, and fetches Debian's libsodium source package
# for the Windows build (tools/fetch-sodium-source.sh), so that configure and
# build afterwards need neither root nor the network. The one place that
# changes the machine. Safe to run again: it skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libsodium-dev libgtest-dev googletest libbenchmark-dev
  minisign openssl python3 time
  libcurl4-openssl-dev
  clang-16 libclang-rt-16-dev
  nginx-light curl
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  dpkg-dev
  osslsigncode
  wine wine64 xvfb xauth imagemagick
)

if [ "$(id -u)" -ne 0 ]; then
  echo "install-dependencies: run as root (apt-get needs it)" >&2
  exit 1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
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
if ! apt-cache showsrc libsodium 2>/dev/null | grep -q '^Package: libsodium$'; then
  apt-get update -qq
fi

bash "$(dirname "$0")/fetch-sodium-source.sh"
