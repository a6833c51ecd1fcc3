#!/usr/bin/env bash
# Builds a static libsodium for Windows x86-64 from Debian's source package in
# SOURCE_DIR (fetched by tools/fetch-sodium-source.sh) with the C compiler CC,
# into BUILD_DIR/sodium-win64. Does nothing when that build exists and was
# made the same way. Writes nothing outside BUILD_DIR and needs neither root
# nor the network.
#
# The build is libsodium's minimal one, compiled so that the linker can drop
# every function the program does not call, with sodium_init choosing an
# implementation only for BLAKE2b (tools/sodium-windows-init.patch). The same
# source, compiler and script give the same bytes wherever BUILD_DIR lies.
#
#   tools/build-sodium-windows.sh SOURCE_DIR BUILD_DIR CC
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 SOURCE_DIR BUILD_DIR CC" >&2
  exit 2
fi
source_package=$1
mkdir -p "$2"
build_dir=$(cd "$2" && pwd)
cc=$3
prefix="$build_dir/sodium-win64"
work="$build_dir/sodium-source"
host=x86_64-w64-mingw32
script_dir=$(cd "$(dirname "$0")" && pwd)
patch_file="$script_dir/sodium-windows-init.patch"
random_source="$script_dir/sodium_windows_random.c"

shopt -s nullglob
dscs=("$source_package"/libsodium_*.dsc)
shopt -u nullglob
if [ ${#dscs[@]} -ne 1 ]; then
  echo "build-sodium-windows: expected one libsodium_*.dsc in $source_package, found" \
    "${#dscs[@]}; fetch it with tools/fetch-sodium-source.sh (tools/install-dependencies.sh" \
    "does that)" >&2
  exit 1
fi
dsc=${dscs[0]}

# What the build is made of: when any of it changes, the build is made again.
build_key=$(cat "$0" "$patch_file" "$random_source" "$dsc" <(command -v "$cc") \
  <("$cc" --version) | sha256sum | cut -d' ' -f1)
build_mark="$prefix/zefora-build-key"
if [ -f "$prefix/lib/libsodium.a" ] && [ -f "$prefix/include/sodium.h" ] &&
  [ "$(cat "$build_mark" 2>/dev/null)" = "$build_key" ]; then
  exit 0
fi
rm -rf "$prefix" "$work"
mkdir -p "$work"

log() {  # NAME COMMAND...: runs COMMAND into NAME.log; on failure shows its end and stops
  local name=$1
  shift
  "$@" >"$work/$name.log" 2>&1 || {
    echo "build-sodium-windows: $name failed; the end of $work/$name.log:" >&2
    tail -n 40 "$work/$name.log" >&2
    exit 1
  }
}

source_dir="$work/libsodium"
# Checks the tarballs against the .dsc; Debian's keyring is not needed.
log unpack dpkg-source --no-copy -x "$dsc" "$source_dir"
log patch patch -d "$source_dir" -p1 --no-backup-if-mismatch -i "$patch_file"
cd "$source_dir"
# Debian's source package carries no generated configure script.
log autoreconf autoreconf -fi
# RtlGenRandom (advapi32) becomes zefora_sodium_system_random, see
# tools/sodium_windows_random.c. -O2, not -Os: BLAKE2b, nearly all of the
# verification's time, runs a third slower at -Os for some 6 KB. The prefix
# map keeps the build folder out of the objects; the date macros are refused.
flags=(-O2 -ffunction-sections -fdata-sections -Werror=date-time
  "-ffile-prefix-map=$source_dir=libsodium")
log configure ./configure --host="$host" --disable-shared --enable-static --enable-minimal \
  --disable-dependency-tracking --prefix="$prefix" CC="$cc" AR="$host-ar" RANLIB="$host-ranlib" \
  CPPFLAGS="-DSystemFunction036=zefora_sodium_system_random" CFLAGS="${flags[*]}"
log make make -j"${ZEFORA_JOBS:-$(nproc)}"
log install make install
"$cc" "${flags[@]}" -Wall -Wextra -Werror -c "$random_source" -o "$work/sodium_windows_random.o"
"$host-ar" rsD "$prefix/lib/libsodium.a" "$work/sodium_windows_random.o" 2>/dev/null
# The symbol list first: under pipefail, nm cut off by an early-exiting grep -q
# would turn a found reference into a failed pipeline, which reads as none.
symbols=$("$host-nm" "$prefix/lib/libsodium.a")
if grep -q ' U SystemFunction036$' <<<"$symbols"; then
  echo "build-sodium-windows: libsodium still refers to SystemFunction036" >&2
  exit 1
fi
echo "$build_key" >"$build_mark"
echo "build-sodium-windows: installed $(sed -n 's/^Version: //p' "$prefix/lib/pkgconfig/libsodium.pc")" \
  "($(basename "$dsc" .dsc), minimal) into $prefix"
