# The two build settings, compiled into the program: the update address and
# the minisign public key that downloaded setups must be signed with.
set(ZEFORA_UPDATE_URL "" CACHE STRING
  "https address of the release manifest; its path must be /surum/latest.json")
set(ZEFORA_PUBLIC_KEY "" CACHE FILEPATH
  "minisign public key file (minisign -G) that setup files are verified against")
option(ZEFORA_GENERATE_KEY
  "Generate a throwaway key pair at ZEFORA_PUBLIC_KEY when it is missing (build tree only)" OFF)
set(ZEFORA_HOST_CXX "c++" CACHE STRING "Native C++ compiler for configure-time checks")

option(ZEFORA_RELEASE_TOOL_ONLY
  "Build zefora-release alone; the two settings may then be left out (they only matter for the setup)"
  OFF)

if(ZEFORA_RELEASE_TOOL_ONLY AND ZEFORA_UPDATE_URL STREQUAL "" AND ZEFORA_PUBLIC_KEY STREQUAL "")
  # Nothing to check: the tool is built without a built-in address or key,
  # and its commands then ask for them (tools/zefora-release).
  set(ZEFORA_HAS_SETTINGS FALSE)
  return()
endif()
set(ZEFORA_HAS_SETTINGS TRUE)

if(ZEFORA_UPDATE_URL STREQUAL "")
  message(FATAL_ERROR
    "ZEFORA_UPDATE_URL is not set. There is no default address: pass the address of the "
    "release manifest, -DZEFORA_UPDATE_URL=https://HOST/surum/latest.json")
endif()
if(ZEFORA_PUBLIC_KEY STREQUAL "")
  message(FATAL_ERROR
    "ZEFORA_PUBLIC_KEY is not set. There is no default key: pass the public key that "
    "releases are signed with, -DZEFORA_PUBLIC_KEY=/path/to/minisign.pub "
    "(made by `minisign -G`).")
endif()

if(ZEFORA_GENERATE_KEY AND NOT EXISTS "${ZEFORA_PUBLIC_KEY}")
  cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${ZEFORA_PUBLIC_KEY}" NORMALIZE _zefora_in_build_tree)
  if(NOT _zefora_in_build_tree)
    message(FATAL_ERROR
      "ZEFORA_GENERATE_KEY only writes keys into the build tree; ${ZEFORA_PUBLIC_KEY} is outside it")
  endif()
  find_program(ZEFORA_MINISIGN minisign REQUIRED)
  cmake_path(GET ZEFORA_PUBLIC_KEY PARENT_PATH _zefora_key_dir)
  cmake_path(REMOVE_EXTENSION ZEFORA_PUBLIC_KEY OUTPUT_VARIABLE _zefora_key_stem)
  file(MAKE_DIRECTORY "${_zefora_key_dir}")
  execute_process(
    COMMAND "${ZEFORA_MINISIGN}" -G -W -f -p "${ZEFORA_PUBLIC_KEY}" -s "${_zefora_key_stem}.key"
    RESULT_VARIABLE _zefora_keygen OUTPUT_QUIET ERROR_VARIABLE _zefora_keygen_error)
  if(NOT _zefora_keygen EQUAL 0)
    message(FATAL_ERROR "minisign -G failed: ${_zefora_keygen_error}")
  endif()
  message(STATUS "Generated a throwaway signing key: ${_zefora_key_stem}.key")
endif()

if(NOT EXISTS "${ZEFORA_PUBLIC_KEY}" OR IS_DIRECTORY "${ZEFORA_PUBLIC_KEY}")
  message(FATAL_ERROR "ZEFORA_PUBLIC_KEY: no such file: ${ZEFORA_PUBLIC_KEY}")
endif()

# Check both settings with the program's own readers, built for this machine.
set(_zefora_checker "${CMAKE_BINARY_DIR}/settings-check/check_build_settings")
set(_zefora_checker_sources
  "${CMAKE_CURRENT_SOURCE_DIR}/tools/settings-check/check_build_settings.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/src/signature/minisign_text.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/src/http/https_address.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/src/common/minisign_keys.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/src/common/text_rules.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/src/setup/release_rules.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/src/common/utf8.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/src/common/text_template.cpp")
set(_zefora_checker_command "${ZEFORA_HOST_CXX}" -std=c++23 -O1
  -I "${CMAKE_CURRENT_SOURCE_DIR}/src" ${_zefora_checker_sources} -o "${_zefora_checker}")
# Built again only when one of the files it may read is newer or the command
# changed: a configure run again in the same tree does not pay for the
# compile once more.
file(GLOB _zefora_checker_inputs "${CMAKE_CURRENT_SOURCE_DIR}/src/common/*.hpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/src/signature/*.hpp" "${CMAKE_CURRENT_SOURCE_DIR}/src/http/*.hpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/src/setup/release_rules.hpp")
list(APPEND _zefora_checker_inputs ${_zefora_checker_sources})
set(_zefora_checker_stamp "${CMAKE_BINARY_DIR}/settings-check/command.txt")
set(_zefora_checker_stale TRUE)
if(EXISTS "${_zefora_checker}" AND EXISTS "${_zefora_checker_stamp}")
  file(READ "${_zefora_checker_stamp}" _zefora_checker_built_with)
  if(_zefora_checker_built_with STREQUAL "${_zefora_checker_command}")
    set(_zefora_checker_stale FALSE)
    foreach(_zefora_input IN LISTS _zefora_checker_inputs)
      if("${_zefora_input}" IS_NEWER_THAN "${_zefora_checker}")
        set(_zefora_checker_stale TRUE)
      endif()
    endforeach()
  endif()
endif()
if(_zefora_checker_stale)
  file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/settings-check")
  file(REMOVE "${_zefora_checker_stamp}")
  execute_process(COMMAND ${_zefora_checker_command}
    RESULT_VARIABLE _zefora_checker_built ERROR_VARIABLE _zefora_checker_error)
  if(NOT _zefora_checker_built EQUAL 0)
    message(FATAL_ERROR "Could not build the settings check: ${_zefora_checker_error}")
  endif()
  file(WRITE "${_zefora_checker_stamp}" "${_zefora_checker_command}")
endif()

# zefora_check_settings(<address> <key file> <variable>): refuses the build
# unless both settings read as the program reads them, and sets <variable> to
# the key's canonical text (see tools/settings-check/check_build_settings.cpp).
function(zefora_check_settings url key out)
  execute_process(
    COMMAND "${_zefora_checker}" "${url}" "${key}"
    RESULT_VARIABLE _checked OUTPUT_VARIABLE _canonical_key ERROR_VARIABLE _check_error)
  if(NOT _checked EQUAL 0)
    message(FATAL_ERROR "Build settings refused: ${_check_error}")
  endif()
  set(${out} "${_canonical_key}" PARENT_SCOPE)
endfunction()
zefora_check_settings("${ZEFORA_UPDATE_URL}" "${ZEFORA_PUBLIC_KEY}" _zefora_unused_key_text)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${ZEFORA_PUBLIC_KEY}" ${_zefora_checker_sources})

# zefora_build_settings(<target> URL <address> KEY <file>): a library that
# defines built_in_settings() with the address and the canonical text of the
# key in the file. The product uses the cache variables; test variants differ
# only in the values they pass here.
function(zefora_build_settings target)
  cmake_parse_arguments(ARG "" "URL;KEY" "" ${ARGN})
  zefora_check_settings("${ARG_URL}" "${ARG_KEY}" _key_text)
  string(HEX "${_key_text}" _key_hex)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _key_bytes "${_key_hex}")
  set(ZEFORA_SETTINGS_URL "${ARG_URL}")
  set(ZEFORA_SETTINGS_KEY_BYTES "${_key_bytes}")
  set(_out "${CMAKE_CURRENT_BINARY_DIR}/${target}_build_settings.cpp")
  configure_file("${PROJECT_SOURCE_DIR}/src/setup/build_settings.cpp.in" "${_out}" @ONLY)
  add_library(${target} STATIC "${_out}")
  target_link_libraries(${target} PUBLIC zefora_core)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ARG_KEY}")
endfunction()
