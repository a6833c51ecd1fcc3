# A static libsodium for the Windows build, made by tools/build-sodium-windows.sh
# into the build tree from Debian's source package, which
# tools/install-dependencies.sh fetches (tools/fetch-sodium-source.sh). The
# first configure builds it (about a minute on two cores); later ones reuse
# it. Nothing here needs root or the network.
set(ZEFORA_SODIUM_SOURCE "${PROJECT_SOURCE_DIR}/build/sources/libsodium" CACHE PATH
  "Folder with Debian's libsodium source package (tools/fetch-sodium-source.sh)")
set(ZEFORA_SODIUM_WINDOWS_PREFIX "${CMAKE_BINARY_DIR}/sodium-win64")
set(_zefora_sodium_library "${ZEFORA_SODIUM_WINDOWS_PREFIX}/lib/libsodium.a")

file(GLOB _zefora_sodium_dsc "${ZEFORA_SODIUM_SOURCE}/libsodium_*.dsc")
if(NOT _zefora_sodium_dsc)
  message(FATAL_ERROR
    "No libsodium source package in ${ZEFORA_SODIUM_SOURCE}. Fetch it once with "
    "`bash tools/install-dependencies.sh` (as root, with the packages) or "
    "`bash tools/fetch-sodium-source.sh`.")
endif()

# The script returns at once when its build is there and current. It builds
# with the program's own C compiler.
execute_process(
  COMMAND bash "${PROJECT_SOURCE_DIR}/tools/build-sodium-windows.sh"
          "${ZEFORA_SODIUM_SOURCE}" "${CMAKE_BINARY_DIR}" "${CMAKE_C_COMPILER}"
  RESULT_VARIABLE _zefora_sodium_built)
if(NOT _zefora_sodium_built EQUAL 0 OR NOT EXISTS "${_zefora_sodium_library}")
  message(FATAL_ERROR "tools/build-sodium-windows.sh did not produce ${_zefora_sodium_library}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/tools/build-sodium-windows.sh"
  "${PROJECT_SOURCE_DIR}/tools/sodium-windows-init.patch"
  "${PROJECT_SOURCE_DIR}/tools/sodium_windows_random.c"
  ${_zefora_sodium_dsc})

add_library(zefora_sodium_windows STATIC IMPORTED GLOBAL)
set_target_properties(zefora_sodium_windows PROPERTIES
  IMPORTED_LOCATION "${_zefora_sodium_library}"
  INTERFACE_INCLUDE_DIRECTORIES "${ZEFORA_SODIUM_WINDOWS_PREFIX}/include"
  # Without it the headers declare every function as a DLL import.
  INTERFACE_COMPILE_DEFINITIONS "SODIUM_STATIC")
add_library(zefora::sodium ALIAS zefora_sodium_windows)
