#!/usr/bin/env bash
# shellcheck disable=SC2154 # (the *_package, *_version and *_arch that package_of sets)
# Writes what a release publishes about itself into DIR (dist/publish):
#   RELEASE                 plain text: version, commit, tag, the addresses,
#                           the key id, the compiler, MinGW-w64 runtime and
#                           libsodium the executable was built with, and the
#                           SHA-256 of each published file
#   zefora-kurulum.cdx.json the SBOM of DIR/zefora-kurulum.exe (CycloneDX 1.6
#                           JSON): the executable with its hash and what it
#                           carries of other software, each with its version
#                           and licence (SPDX)
# The versions are those of the Debian packages that the files the build used
# come from: the compiler its CMake configuration recorded, the runtime
# libraries that compiler links, the libsodium source package it unpacked.
# The key id is the one the executable holds, as the release tool's inspect
# reads it.
#
#   tools/release/release-record.sh --build-dir DIR --version VERSION --commit COMMIT
#       --tag TAG --update-url URL --setup-url URL --publish-url URL
#       --release-tool ZEFORA_RELEASE DIR FILE...
# FILE...: the published files in DIR that RELEASE lists (the SBOM is added).
set -euo pipefail

fail() {
  echo "release-record: $*" >&2
  exit 1
}
build="" version="" commit="" tag="" update_url="" setup_url="" publish_url="" release_tool=""
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build=${2:?}; shift 2 ;;
    --version) version=${2:?}; shift 2 ;;
    --commit) commit=${2:?}; shift 2 ;;
    --tag) tag=${2:?}; shift 2 ;;
    --update-url) update_url=${2:?}; shift 2 ;;
    --setup-url) setup_url=${2:?}; shift 2 ;;
    --publish-url) publish_url=${2:?}; shift 2 ;;
    --release-tool) release_tool=${2:?}; shift 2 ;;
    -*) fail "unknown option $1" ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] && [ -n "$build" ] && [ -n "$release_tool" ] || fail "usage: see the head of $0"
dir=$1
shift
files=("$@")
exe="$dir/zefora-kurulum.exe"
[ -f "$exe" ] || fail "no $exe"

# package_of FILE NAME: NAME_package and NAME_version, of the Debian package
# that installed FILE.
package_of() {
  local real owner package fields
  real=$(realpath -e "$1") || fail "no such file: $1"
  owner=$(dpkg-query -S "$real" 2>/dev/null) || fail "no Debian package holds $real"
  package=${owner%%:*}
  package=${package%%,*}
  # Neither a version nor an architecture holds a space.
  fields=$(dpkg-query -W -f='${Version} ${Architecture}' "$package") || true
  printf -v "$2_package" %s "$package"
  printf -v "$2_version" %s "${fields% *}"
  printf -v "$2_arch" %s "${fields##* }"
}

compiler_record=$(find "$build/CMakeFiles" -mindepth 2 -maxdepth 2 -name CMakeCXXCompiler.cmake |
  head -n 1)
[ -n "$compiler_record" ] || fail "$build holds no CMake record of its C++ compiler"
cxx=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$compiler_record")
[ -n "$cxx" ] || fail "no CMAKE_CXX_COMPILER in $compiler_record"
cxx_path=$(command -v "$cxx") || fail "the build's compiler $cxx is not there"
package_of "$cxx_path" compiler
compiler_text="$(basename "$cxx") $("$cxx" -dumpfullversion) ($compiler_package $compiler_version)"
package_of "$("$cxx" -print-libgcc-file-name)" libgcc
package_of "$("$cxx" -print-file-name=libstdc++.a)" libstdcxx
package_of "$("$cxx" -print-file-name=crt2.o)" crt
package_of "$("$cxx" -print-file-name=libwinpthread.a)" pthread

sodium_source=$(sed -n 's/^ZEFORA_SODIUM_SOURCE:PATH=//p' "$build/CMakeCache.txt")
dsc=$(ls "$sodium_source"/libsodium_*.dsc 2>/dev/null) || true
[ "$(wc -l <<<"$dsc")" -eq 1 ] && [ -f "$dsc" ] ||
  fail "no one libsodium source package in $sodium_source"
sodium_version=$(sed -n 's/^Version: //p' "$dsc")
[ -n "$sodium_version" ] || fail "no Version in $dsc"

key_id=$("$release_tool" inspect "$exe" | sed -n 's/^key id: //p') ||
  fail "$release_tool inspect refused $exe"
[ -n "$key_id" ] || fail "$release_tool inspect shows no key id for $exe"

exe_sha=$(sha256sum <"$exe" | cut -d' ' -f1)
sbom="$dir/zefora-kurulum.cdx.json"
purl() {  # Debian package, version, architecture
  jq -rn --arg v "$2" '$v | @uri' | sed "s|^|pkg:deb/debian/$1@|; s|\$|?arch=$3\&distro=debian-12|"
}
jq -n --arg version "$version" --arg commit "$commit" --arg tag "$tag" --arg sha "$exe_sha" \
  --arg serial "urn:uuid:$(cat /proc/sys/kernel/random/uuid)" \
  --arg sodium_version "$sodium_version" --arg sodium_purl "$(purl libsodium "$sodium_version" source)" \
  --arg crt_version "$crt_version" --arg crt_purl "$(purl "$crt_package" "$crt_version" "$crt_arch")" \
  --arg pthread_version "$pthread_version" \
  --arg pthread_purl "$(purl "$pthread_package" "$pthread_version" "$pthread_arch")" \
  --arg libgcc_version "$libgcc_version" \
  --arg libgcc_purl "$(purl "$libgcc_package" "$libgcc_version" "$libgcc_arch")" \
  --arg libstdcxx_version "$libstdcxx_version" \
  --arg libstdcxx_purl "$(purl "$libstdcxx_package" "$libstdcxx_version" "$libstdcxx_arch")" '
def library($ref; $name; $version; $licence; $purl; $description):
  {type: "library", "bom-ref": $ref, name: $name, version: $version,
   description: $description, licenses: [{expression: $licence}], purl: $purl};
{
  bomFormat: "CycloneDX", specVersion: "1.6", serialNumber: $serial, version: 1,
  metadata: {
    component: {
      type: "application", "bom-ref": "zefora-kurulum.exe", name: "zefora-kurulum.exe",
      version: $version, description: "ZEFORA Kurulumu, the web setup (Windows x86-64)",
      hashes: [{alg: "SHA-256", content: $sha}], licenses: [{expression: "MIT"}],
      properties: [{name: "zefora:commit", value: $commit}, {name: "zefora:tag", value: $tag}]
    }
  },
  components: [
    library("libsodium"; "libsodium"; $sodium_version; "ISC AND BSD-2-Clause AND CC0-1.0";
      $sodium_purl; "the signature verification (Ed25519, BLAKE2b, SHA-512), compiled from Debian'"'"'s source package"),
    library("mingw-w64-crt"; "MinGW-w64 runtime: start-up code and C runtime support";
      $crt_version; "ZPL-2.1 AND LicenseRef-public-domain"; $crt_purl;
      "linked statically from the MinGW-w64 development package"),
    library("winpthreads"; "MinGW-w64 runtime: winpthreads"; $pthread_version;
      "MIT AND BSD-3-Clause AND LicenseRef-public-domain"; $pthread_purl;
      "linked statically from the MinGW-w64 development package"),
    library("libgcc"; "GCC runtime: libgcc"; $libgcc_version;
      "GPL-3.0-or-later WITH GCC-exception-3.1"; $libgcc_purl; "linked statically"),
    library("libstdc++"; "GCC runtime: libstdc++"; $libstdcxx_version;
      "GPL-3.0-or-later WITH GCC-exception-3.1"; $libstdcxx_purl; "linked statically")
  ],
  dependencies: [
    {ref: "zefora-kurulum.exe",
     dependsOn: ["libsodium", "mingw-w64-crt", "winpthreads", "libgcc", "libstdc++"]}
  ]
}' >"$sbom"

{
  echo "ZEFORA Kurulumu $version"
  echo "version: $version"
  echo "commit: $commit"
  echo "tag: $tag"
  echo "update address: $update_url"
  echo "setup address: $setup_url"
  echo "published at: $publish_url"
  echo "key id: $key_id"
  echo "compiler: $compiler_text"
  echo "MinGW-w64 runtime: $crt_package $crt_version"
  echo "GCC runtime: libgcc of $libgcc_package $libgcc_version," \
    "libstdc++ of $libstdcxx_package $libstdcxx_version"
  echo "libsodium: $sodium_version"
  echo "SHA-256 of the published files:"
  (cd "$dir" && sha256sum -- "${files[@]}" "$(basename "$sbom")") | sed 's/^/  /'
} >"$dir/RELEASE"
