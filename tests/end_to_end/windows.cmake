# The Windows end-to-end run: zefora-kurulum.exe of this build under Wine and
# Xvfb against the same scenarios as on Linux, with the window probe acting as
# the user, and the helper that trusts the test CA in the run's Wine prefix.
add_executable(zefora_window_probe "${PROJECT_SOURCE_DIR}/tests/support/win32/window_probe_main.cpp")
target_compile_options(zefora_window_probe PRIVATE -municode)
target_link_options(zefora_window_probe PRIVATE -municode)
target_link_libraries(zefora_window_probe PRIVATE user32 gdi32 comctl32 psapi)
set_target_properties(zefora_window_probe PROPERTIES OUTPUT_NAME window_probe)
zefora_warnings(zefora_window_probe)

add_executable(zefora_trust_test_ca "${PROJECT_SOURCE_DIR}/tests/support/win32/trust_test_ca_main.cpp")
target_compile_options(zefora_trust_test_ca PRIVATE -municode)
target_link_options(zefora_trust_test_ca PRIVATE -municode)
target_link_libraries(zefora_trust_test_ca PRIVATE crypt32)
set_target_properties(zefora_trust_test_ca PROPERTIES OUTPUT_NAME trust_test_ca)
zefora_warnings(zefora_trust_test_ca)

# The stand-ins for winhttp.dll and comctl32.dll that the planted-DLL scenario
# puts beside a copy of the program; each in its own folder under its real name.
foreach(_zefora_planted winhttp comctl32)
  add_library(zefora_planted_${_zefora_planted} SHARED
    "${PROJECT_SOURCE_DIR}/tests/support/win32/planted_dll_main.cpp"
    "${PROJECT_SOURCE_DIR}/tests/support/win32/planted_${_zefora_planted}.def")
  target_link_options(zefora_planted_${_zefora_planted} PRIVATE -static)
  set_target_properties(zefora_planted_${_zefora_planted} PROPERTIES PREFIX "" OUTPUT_NAME
    ${_zefora_planted} RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/planted-dlls")
  zefora_warnings(zefora_planted_${_zefora_planted})
endforeach()

# One stand-in without exports, copied under the name of every other DLL the
# program's run loads; and the program that shows each copy is found by name.
add_library(zefora_planted_any SHARED "${PROJECT_SOURCE_DIR}/tests/support/win32/planted_dll_main.cpp")
target_link_options(zefora_planted_any PRIVATE -static)
set_target_properties(zefora_planted_any PROPERTIES PREFIX "" OUTPUT_NAME planted_any
  RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/planted-dlls")
zefora_warnings(zefora_planted_any)
add_executable(zefora_load_by_name "${PROJECT_SOURCE_DIR}/tests/support/win32/load_by_name_main.cpp")
target_compile_options(zefora_load_by_name PRIVATE -municode)
target_link_options(zefora_load_by_name PRIVATE -municode)
set_target_properties(zefora_load_by_name PROPERTIES OUTPUT_NAME load_by_name)
zefora_warnings(zefora_load_by_name)

set(_zefora_e2e_name end_to_end_windows)
set(_zefora_e2e_target_arguments --target windows
  --probe $<TARGET_FILE:zefora_window_probe>
  --trust-tool $<TARGET_FILE:zefora_trust_test_ca>
  --test-setup $<TARGET_FILE:zefora_test_setup>
  --planted-dlls $<TARGET_FILE:zefora_planted_winhttp> $<TARGET_FILE:zefora_planted_comctl32>
  --importing-program $<TARGET_FILE:zefora_static_imports>
  --planted-any-dll $<TARGET_FILE:zefora_planted_any>
  --load-by-name $<TARGET_FILE:zefora_load_by_name>
  --file-swapper $<TARGET_FILE:zefora_test_file_swapper>
  --screenshots "${CMAKE_BINARY_DIR}/screenshots/{shard}")
# A run under Wine waits on Wine more than it computes, so the table runs in
# shards side by side, each with a Wine prefix (in its work folder), a
# display and a network of its own, started before the shorter tests.
set(ZEFORA_END_TO_END_SHARDS 4 CACHE STRING
  "Shards the Windows end-to-end table runs in side by side (each boots a Wine prefix of its own)")
if(NOT ZEFORA_END_TO_END_SHARDS MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "ZEFORA_END_TO_END_SHARDS must be a number above 0 "
                      "(got \"${ZEFORA_END_TO_END_SHARDS}\")")
endif()
set(_zefora_e2e_shards ${ZEFORA_END_TO_END_SHARDS})
set(_zefora_e2e_properties TIMEOUT 1800 COST 1000)

# tools/try-under-wine.sh, run once against loopback servers with a program
# that fetches from them through WinHTTP as the setup does.
add_executable(zefora_https_fetch "${PROJECT_SOURCE_DIR}/tests/support/win32/https_fetch_main.cpp")
target_link_libraries(zefora_https_fetch PRIVATE zefora_platform)
set_target_properties(zefora_https_fetch PROPERTIES OUTPUT_NAME https_fetch)
zefora_warnings(zefora_https_fetch)
# Under each Wine (tests/wines.cmake).
foreach(_zefora_wine IN LISTS ZEFORA_WINES)
  if(_zefora_wine EQUAL 8)
    set(_zefora_try_name try_under_wine)
  else()
    set(_zefora_try_name wine${_zefora_wine}:try_under_wine)
  endif()
  add_test(NAME ${_zefora_try_name}
    COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/tests/tools/try_under_wine_test.py"
      --script "${PROJECT_SOURCE_DIR}/tools/try-under-wine.sh"
      --fetch-program $<TARGET_FILE:zefora_https_fetch>
      --trust-tool $<TARGET_FILE:zefora_trust_test_ca>
      --certificates "${ZEFORA_TEST_CERTIFICATES}"
      --work-dir "${CMAKE_CURRENT_BINARY_DIR}/try-under-wine${_zefora_wine}")
  set_tests_properties(${_zefora_try_name} PROPERTIES TIMEOUT 600 LABELS wine${_zefora_wine}
    ENVIRONMENT "${ZEFORA_WINE${_zefora_wine}_ENVIRONMENT}")
endforeach()
