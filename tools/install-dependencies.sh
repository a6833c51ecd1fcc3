#!/usr/bin/env bash
# Installs every Debian package that building, testing, fuzzing, benchmarking,
# releasing and the demo need, fetches Debian's libsodium source package for
# the Windows build (tools/sodium/fetch-sodium-source.sh) and the pinned SBOM
# validator (tools/sbom-validator/fetch-sbom-validator.sh), and makes the Debian 13 root with
# Wine 10 that the Windows tests run under beside Debian 12's Wine 8
# (tools/testing/wine10.sh), so that configure, build, tests and the release
# afterwards need neither root nor package registries. The one place that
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
  debootstrap
)

wine10=yes
case "$*" in
  "") packages=("${release_packages[@]}" "${test_packages[@]}") ;;
  --release)
    packages=("${release_packages[@]}")
    wine10=no
    ;;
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

bash "$(dirname "$0")/sodium/fetch-sodium-source.sh"
bash "$(dirname "$0")/sbom-validator/fetch-sbom-validator.sh"

[ "$wine10" = yes ] || exit 0

# Wine 10 from Debian 13's packages, in a root of its own outside the clone
# (tools/testing/wine10.sh runs its commands there), so that a later run reuses it.
# Made again when it is not whole: a run broken off half way leaves a root in
# which Wine 10 does not answer.
wine10_root=${ZEFORA_WINE10_ROOT:-/var/cache/zefora-kurulum/wine10-chroot}
wine10_suite=trixie
wine10_packages=wine,wine64,ca-certificates
if bash "$(dirname "$0")/testing/wine10.sh" --check >/dev/null 2>&1; then
  exit 0
fi

# The machine's own Debian source, read from its apt configuration, so that
# the repository never names a mirror: the URI of the entry for this release's
# own suite (not -security or -updates).
debian_source_uri() {
  local suite=$1 file uri
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    uri=$(awk -v suite="$suite" 'BEGIN { RS = ""; FS = "\n" }
      {
        types = ""; uris = ""; suites = ""
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^Types:/) types = " " substr($i, 7) " "
          else if ($i ~ /^URIs:/) uris = substr($i, 6)
          else if ($i ~ /^Suites:/) suites = " " substr($i, 8) " "
        }
        gsub(/[ \t]+/, " ", types)
        gsub(/[ \t]+/, " ", suites)
        if (types ~ / deb / && index(suites, " " suite " ")) {
          split(uris, first, " ")
          print first[1]
          exit
        }
      }' "$file")
    if [ -n "$uri" ]; then
      echo "$uri"
      return
    fi
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    # "deb [options] URI SUITE COMPONENTS..."
    uri=$(sed -E 's/\[[^]]*\]//' "$file" |
      awk -v suite="$suite" '$1 == "deb" && $3 == suite { print $2; exit }')
    if [ -n "$uri" ]; then
      echo "$uri"
      return
    fi
  done
  return 1
}
# shellcheck disable=SC1091
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
if ! mirror=$(debian_source_uri "$codename"); then
  echo "install-dependencies: no apt source for $codename to take Debian $wine10_suite from" >&2
  exit 1
fi

# The root is never mounted on (tools/testing/wine10.sh binds in a mount namespace of
# its own), so removing it cannot reach through a bind into /tmp or the
# clone; a mount below it all the same stops the script.
if grep -qF " $wine10_root" /proc/self/mountinfo; then
  echo "install-dependencies: something is mounted below $wine10_root; unmount it first" >&2
  exit 1
fi
echo "install-dependencies: making the Wine 10 root $wine10_root (Debian $wine10_suite)"
rm -rf "$wine10_root" "$wine10_root.new"
mkdir -p "$(dirname "$wine10_root")"
debootstrap --variant=minbase --include="$wine10_packages" "$wine10_suite" \
  "$wine10_root.new" "$mirror" >"$wine10_root.log" 2>&1 || {
  tail -n 20 "$wine10_root.log" >&2
  echo "install-dependencies: debootstrap failed; its log: $wine10_root.log" >&2
  exit 1
}
rm -rf "$wine10_root.new/var/cache/apt/archives/"*.deb
mv "$wine10_root.new" "$wine10_root"
bash "$(dirname "$0")/testing/wine10.sh" --check
