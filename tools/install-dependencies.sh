#!/usr/bin/env bash
# Installs every Debian package that building, testing, fuzzing, benchmarking
# and the demo need. Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libsodium-dev libgtest-dev googletest libbenchmark-dev
  minisign openssl python3 time
  libcurl4-openssl-dev
  clang-16 libclang-rt-16-dev
  nginx-light curl
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  autoconf automake libtool dpkg-dev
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
