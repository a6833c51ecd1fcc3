#!/usr/bin/env bash
# Builds a static libsodium for Windows x86-64 from Debian's own source
# package, into BUILD_DIR/sodium-win64. Does nothing when that build exists.
# Needs root the first time: it may add a source entry to apt and fetch the
# source package.
#
#   tools/build-sodium-windows.sh BUILD_DIR
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
mkdir -p "$1"
build_dir=$(cd "$1" && pwd)
prefix="$build_dir/sodium-win64"
work="$build_dir/sodium-source"
host=x86_64-w64-mingw32

# Raise when the way of building changes, so build trees rebuild it once.
build_mark="$prefix/zefora-build-2"
if [ -f "$build_mark" ] && [ -f "$prefix/lib/libsodium.a" ] && [ -f "$prefix/include/sodium.h" ]; then
  exit 0
fi
rm -rf "$prefix"
script_dir=$(cd "$(dirname "$0")" && pwd)

# apt-get source needs a deb-src entry. Derive one from the machine's own
# deb822 source file so the repository never names a mirror.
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
    echo "build-sodium-windows: no deb-src entry and no apt source to derive one from" >&2
    exit 1
  fi
  apt-get update -qq
fi

rm -rf "$work"
mkdir -p "$work"
# apt drops to its own user for downloads when it can write the folder.
chmod 0777 "$work"
(cd "$work" && apt-get source -qq libsodium >/dev/null)
source_dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'libsodium-*' | head -n 1)
if [ -z "$source_dir" ]; then
  echo "build-sodium-windows: apt-get source gave no libsodium-* folder in $work" >&2
  exit 1
fi

jobs=${ZEFORA_JOBS:-$(nproc)}
cd "$source_dir"
# Debian's source package carries no generated configure script.
if [ ! -x configure ]; then
  autoreconf -fi >"$work/autoreconf.log" 2>&1 || { tail -n 40 "$work/autoreconf.log" >&2; exit 1; }
fi
# The posix-thread compilers, the same ones the program is built with.
# RtlGenRandom (advapi32) becomes zefora_sodium_system_random, see
# tools/sodium_windows_random.c.
./configure --host="$host" --disable-shared --enable-static --prefix="$prefix" \
  CC="$host-gcc-posix" AR="$host-ar" RANLIB="$host-ranlib" \
  CPPFLAGS="-DSystemFunction036=zefora_sodium_system_random" \
  CFLAGS="-O2" >"$work/configure.log" 2>&1 ||
  { tail -n 40 "$work/configure.log" >&2; exit 1; }
make -j"$jobs" >"$work/make.log" 2>&1 || { tail -n 40 "$work/make.log" >&2; exit 1; }
make install >"$work/install.log" 2>&1 || { tail -n 40 "$work/install.log" >&2; exit 1; }
"$host-gcc-posix" -O2 -Wall -Wextra -Werror -c "$script_dir/sodium_windows_random.c" \
  -o "$work/sodium_windows_random.o"
"$host-ar" rs "$prefix/lib/libsodium.a" "$work/sodium_windows_random.o" 2>/dev/null
# The symbol list first: under pipefail, nm cut off by an early-exiting grep -q
# would turn a found reference into a failed pipeline, which reads as none.
symbols=$("$host-nm" "$prefix/lib/libsodium.a")
if grep -q ' U SystemFunction036$' <<<"$symbols"; then
  echo "build-sodium-windows: libsodium still refers to SystemFunction036" >&2
  exit 1
fi
touch "$build_mark"
echo "build-sodium-windows: installed $(sed -n 's/^Version: //p' "$prefix/lib/pkgconfig/libsodium.pc") into $prefix"
