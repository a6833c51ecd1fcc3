# A static libsodium for the Windows build, made from Debian's own source
# package by tools/build-sodium-windows.sh into the build tree. The first
# configure builds it (about a minute on two cores); later ones reuse it.
set(ZEFORA_SODIUM_WINDOWS_PREFIX "${CMAKE_BINARY_DIR}/sodium-win64")
set(_zefora_sodium_library "${ZEFORA_SODIUM_WINDOWS_PREFIX}/lib/libsodium.a")

# The script returns at once when its build is there and current.
execute_process(
  COMMAND bash "${PROJECT_SOURCE_DIR}/tools/build-sodium-windows.sh" "${CMAKE_BINARY_DIR}"
  RESULT_VARIABLE _zefora_sodium_built)
if(NOT _zefora_sodium_built EQUAL 0 OR NOT EXISTS "${_zefora_sodium_library}")
  message(FATAL_ERROR "tools/build-sodium-windows.sh did not produce ${_zefora_sodium_library}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/tools/build-sodium-windows.sh"
  "${PROJECT_SOURCE_DIR}/tools/sodium_windows_random.c")

add_library(zefora_sodium_windows STATIC IMPORTED GLOBAL)
set_target_properties(zefora_sodium_windows PROPERTIES
  IMPORTED_LOCATION "${_zefora_sodium_library}"
  INTERFACE_INCLUDE_DIRECTORIES "${ZEFORA_SODIUM_WINDOWS_PREFIX}/include"
  # Without it the headers declare every function as a DLL import.
  INTERFACE_COMPILE_DEFINITIONS "SODIUM_STATIC")
add_library(zefora::sodium ALIAS zefora_sodium_windows)
