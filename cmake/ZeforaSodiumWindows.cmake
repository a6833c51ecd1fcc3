# A static libsodium for the Windows build, compiled by this build from
# Debian's source package, which tools/install-dependencies.sh fetches
# (tools/sodium/fetch-sodium-source.sh). Configure unpacks the package into the build
# tree (dpkg-source checks the tarballs against the .dsc and applies Debian's
# patches) and applies tools/sodium/sodium-windows-init.patch; the build compiles the
# few sources that verification reaches, as libsodium's own minimal build for
# this target would compile them. Nothing here needs root or the network, and
# no path goes through libsodium's configure script, so the build tree may
# lie anywhere.
set(ZEFORA_SODIUM_SOURCE "${PROJECT_SOURCE_DIR}/build/sources/libsodium" CACHE PATH
  "Folder with Debian's libsodium source package (tools/sodium/fetch-sodium-source.sh)")
set(_zefora_sodium_patch "${PROJECT_SOURCE_DIR}/tools/sodium/sodium-windows-init.patch")
set(_zefora_sodium_work "${CMAKE_BINARY_DIR}/sodium-source")
set(_zefora_sodium_tree "${_zefora_sodium_work}/libsodium")
set(_zefora_sodium_src "${_zefora_sodium_tree}/src/libsodium")

file(GLOB _zefora_sodium_dsc "${ZEFORA_SODIUM_SOURCE}/libsodium_*.dsc")
list(LENGTH _zefora_sodium_dsc _zefora_sodium_dsc_count)
if(NOT _zefora_sodium_dsc_count EQUAL 1)
  message(FATAL_ERROR
    "Expected one libsodium source package in ${ZEFORA_SODIUM_SOURCE}, found "
    "${_zefora_sodium_dsc_count}. Fetch it once with `bash tools/install-dependencies.sh` "
    "(as root, with the packages) or `bash tools/sodium/fetch-sodium-source.sh`.")
endif()

# What the unpacked tree is made of: when any of it changes, it is made again.
file(SHA256 "${_zefora_sodium_dsc}" _zefora_sodium_dsc_hash)
file(SHA256 "${_zefora_sodium_patch}" _zefora_sodium_patch_hash)
file(SHA256 "${CMAKE_CURRENT_LIST_FILE}" _zefora_sodium_module_hash)
set(_zefora_sodium_key
  "${_zefora_sodium_dsc_hash} ${_zefora_sodium_patch_hash} ${_zefora_sodium_module_hash}")
set(_zefora_sodium_mark "${_zefora_sodium_work}/zefora-unpacked")
set(_zefora_sodium_mark_value "")
if(EXISTS "${_zefora_sodium_mark}")
  file(READ "${_zefora_sodium_mark}" _zefora_sodium_mark_value)
endif()

function(_zefora_sodium_step name)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE _result
    OUTPUT_FILE "${_zefora_sodium_work}/${name}.log" ERROR_FILE "${_zefora_sodium_work}/${name}.log")
  if(NOT _result EQUAL 0)
    file(READ "${_zefora_sodium_work}/${name}.log" _log)
    message(FATAL_ERROR "libsodium for Windows: ${name} failed (${_result}):\n${_log}")
  endif()
endfunction()

# The version header is the one file configure would generate that the
# sources read; the minimal build declares itself there.
function(_zefora_sodium_version_header)
  file(STRINGS "${_zefora_sodium_tree}/configure.ac" _init REGEX "^AC_INIT\\(")
  file(STRINGS "${_zefora_sodium_tree}/configure.ac" _major REGEX "^SODIUM_LIBRARY_VERSION_MAJOR=")
  file(STRINGS "${_zefora_sodium_tree}/configure.ac" _minor REGEX "^SODIUM_LIBRARY_VERSION_MINOR=")
  string(REGEX REPLACE "^AC_INIT\\(\\[libsodium\\],\\[([0-9.]+)\\].*" "\\1" VERSION "${_init}")
  string(REPLACE "SODIUM_LIBRARY_VERSION_MAJOR=" "" SODIUM_LIBRARY_VERSION_MAJOR "${_major}")
  string(REPLACE "SODIUM_LIBRARY_VERSION_MINOR=" "" SODIUM_LIBRARY_VERSION_MINOR "${_minor}")
  if(NOT VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$" OR
     NOT SODIUM_LIBRARY_VERSION_MAJOR MATCHES "^[0-9]+$" OR
     NOT SODIUM_LIBRARY_VERSION_MINOR MATCHES "^[0-9]+$")
    message(FATAL_ERROR "libsodium for Windows: no version in ${_zefora_sodium_tree}/configure.ac")
  endif()
  set(SODIUM_LIBRARY_MINIMAL_DEF "#define SODIUM_LIBRARY_MINIMAL 1")
  configure_file("${_zefora_sodium_src}/include/sodium/version.h.in"
                 "${_zefora_sodium_src}/include/sodium/version.h" @ONLY)
endfunction()

if(NOT _zefora_sodium_mark_value STREQUAL _zefora_sodium_key)
  file(REMOVE_RECURSE "${_zefora_sodium_work}")
  file(MAKE_DIRECTORY "${_zefora_sodium_work}")
  _zefora_sodium_step(unpack dpkg-source --no-copy -x "${_zefora_sodium_dsc}" "${_zefora_sodium_tree}")
  _zefora_sodium_step(patch patch -d "${_zefora_sodium_tree}" -p1 --no-backup-if-mismatch
                      -i "${_zefora_sodium_patch}")
  _zefora_sodium_version_header()
  # The files keep their times from the tarballs, which may be older than the
  # objects of an earlier unpack: a fresh unpack must be compiled afresh.
  file(GLOB_RECURSE _zefora_sodium_files LIST_DIRECTORIES false "${_zefora_sodium_tree}/*")
  file(TOUCH_NOCREATE ${_zefora_sodium_files})
  file(WRITE "${_zefora_sodium_mark}" "${_zefora_sodium_key}")
endif()

# Every source that the program's calls (sodium_init, generichash, sign
# verification) reach, with what they refer to, and the base64 codecs that
# the tests' signer uses; the linker drops the rest.
# Those that use a processor extension get its flags, as in libsodium's own
# build, and sodium_init picks among them at run time. The order is that of
# libsodium's own library, which decides where the linker places each piece.
set(_zefora_sodium_sources
  crypto_core/ed25519/ref10/ed25519_ref10.c
  crypto_generichash/crypto_generichash.c
  crypto_generichash/blake2b/ref/blake2b-compress-ref.c
  crypto_generichash/blake2b/ref/blake2b-ref.c
  crypto_generichash/blake2b/ref/generichash_blake2b.c
  crypto_hash/sha512/cp/hash_sha512_cp.c
  crypto_sign/crypto_sign.c
  crypto_sign/ed25519/sign_ed25519.c
  crypto_sign/ed25519/ref10/keypair.c
  crypto_sign/ed25519/ref10/open.c
  crypto_sign/ed25519/ref10/sign.c
  crypto_stream/chacha20/stream_chacha20.c
  crypto_stream/chacha20/ref/chacha20_ref.c
  crypto_verify/sodium/verify.c
  randombytes/randombytes.c
  sodium/codecs.c
  sodium/core.c
  sodium/runtime.c
  sodium/utils.c
  randombytes/sysrandom/randombytes_sysrandom.c)
set(_zefora_sodium_ssse3_sources
  crypto_generichash/blake2b/ref/blake2b-compress-ssse3.c
  crypto_stream/chacha20/dolbeau/chacha20_dolbeau-ssse3.c)
set(_zefora_sodium_sse41_sources
  crypto_generichash/blake2b/ref/blake2b-compress-sse41.c)
set(_zefora_sodium_avx2_sources
  crypto_generichash/blake2b/ref/blake2b-compress-avx2.c
  crypto_stream/chacha20/dolbeau/chacha20_dolbeau-avx2.c)
list(TRANSFORM _zefora_sodium_ssse3_sources PREPEND "${_zefora_sodium_src}/")
list(TRANSFORM _zefora_sodium_sse41_sources PREPEND "${_zefora_sodium_src}/")
list(TRANSFORM _zefora_sodium_avx2_sources PREPEND "${_zefora_sodium_src}/")
list(TRANSFORM _zefora_sodium_sources PREPEND "${_zefora_sodium_src}/")
set_source_files_properties(${_zefora_sodium_ssse3_sources} PROPERTIES
  COMPILE_OPTIONS "-msse2;-mssse3")
set_source_files_properties(${_zefora_sodium_sse41_sources} PROPERTIES
  COMPILE_OPTIONS "-msse2;-mssse3;-msse4.1")
set_source_files_properties(${_zefora_sodium_avx2_sources} PROPERTIES
  COMPILE_OPTIONS "-msse2;-mssse3;-msse4.1;-mavx;-mavx2")

# The system random source in place of RtlGenRandom, compiled on its own: it is
# the project's code, with the project's warnings, and none of the above.
add_library(zefora_sodium_windows_random OBJECT "${PROJECT_SOURCE_DIR}/tools/sodium/sodium_windows_random.c")
target_compile_options(zefora_sodium_windows_random PRIVATE
  -UNDEBUG -UUNICODE -U_UNICODE -O2 -ffunction-sections -fdata-sections -Werror=date-time -Wall -Wextra -Werror)

add_library(zefora_sodium_windows STATIC
  ${_zefora_sodium_sources} ${_zefora_sodium_ssse3_sources} ${_zefora_sodium_sse41_sources}
  ${_zefora_sodium_avx2_sources} $<TARGET_OBJECTS:zefora_sodium_windows_random>)
target_include_directories(zefora_sodium_windows
  PRIVATE "${_zefora_sodium_src}" "${_zefora_sodium_src}/include/sodium"
  # Without SODIUM_STATIC the headers declare every function as a DLL import.
  PUBLIC "${_zefora_sodium_src}/include")
target_compile_definitions(zefora_sodium_windows PUBLIC SODIUM_STATIC)
# What libsodium's configure finds for x86-64 with Debian's MinGW-w64, and its
# flags for the library: the objects are those its own minimal build makes.
# RtlGenRandom (advapi32) becomes zefora_sodium_system_random, see
# tools/sodium/sodium_windows_random.c. The build type's and the toolchain's flags
# come first and are overridden: -O2, not -Os (BLAKE2b, nearly all of the
# verification's time, runs a third slower at -Os for some 6 KB); the
# assertions stay in, and their texts narrow, as in libsodium's own build. The
# prefix map writes the source names in those texts as libsodium's build
# does, relative to its source folder; the date macros are refused.
target_compile_definitions(zefora_sodium_windows PRIVATE
  CONFIGURED=1 MINIMAL=1 NATIVE_LITTLE_ENDIAN=1 CPU_UNALIGNED_ACCESS=1 TLS=_Thread_local
  HAVE_MMINTRIN_H=1 HAVE_EMMINTRIN_H=1 HAVE_PMMINTRIN_H=1 HAVE_TMMINTRIN_H=1
  HAVE_SMMINTRIN_H=1 HAVE_AVXINTRIN_H=1 HAVE_AVX2INTRIN_H=1 HAVE_AVX512FINTRIN_H=1
  HAVE_WMMINTRIN_H=1 HAVE_RDRAND=1 HAVE_INTRIN_H=1 HAVE_INLINE_ASM=1 HAVE_TI_MODE=1
  HAVE_CPUID=1 HAVE_ATOMIC_OPS=1 HAVE_ALLOCA=1 HAVE_MPROTECT=1 HAVE_GETPID=1
  HAVE_NANOSLEEP=1 HAVE_C_VARARRAYS=1 HAVE_PTHREAD=1 HAVE_PTHREAD_PRIO_INHERIT=1
  HAVE_STDIO_H=1 HAVE_STDLIB_H=1 HAVE_STRING_H=1 HAVE_INTTYPES_H=1 HAVE_STDINT_H=1
  HAVE_STRINGS_H=1 HAVE_SYS_STAT_H=1 HAVE_SYS_TYPES_H=1 HAVE_UNISTD_H=1 HAVE_WCHAR_H=1
  STDC_HEADERS=1 _GNU_SOURCE=1 _FORTIFY_SOURCE=2
  SystemFunction036=zefora_sodium_system_random)
target_compile_options(zefora_sodium_windows PRIVATE
  -UNDEBUG -UUNICODE -U_UNICODE -O2 -ffunction-sections -fdata-sections -Werror=date-time
  -pthread -fvisibility=hidden -fno-strict-aliasing -fno-strict-overflow
  -fno-asynchronous-unwind-tables -ftls-model=local-dynamic
  "-ffile-prefix-map=${_zefora_sodium_src}/=")
# The renamed RtlGenRandom must leave no reference to the original, which
# would import advapi32.
add_custom_command(TARGET zefora_sodium_windows POST_BUILD
  COMMAND "${CMAKE_COMMAND}" "-DNM=${CMAKE_NM}" "-DLIBRARY=$<TARGET_FILE:zefora_sodium_windows>"
          -P "${PROJECT_SOURCE_DIR}/cmake/ZeforaSodiumSymbolCheck.cmake"
  VERBATIM)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${_zefora_sodium_patch}" ${_zefora_sodium_dsc})
add_library(zefora::sodium ALIAS zefora_sodium_windows)
