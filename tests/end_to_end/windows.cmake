# The Windows end-to-end run: zefora-kurulum.exe of this build under Wine and
# Xvfb against the same scenarios as on Linux, with the window probe acting as
# the user, and the helper that trusts the test CA in the run's Wine prefix.
add_executable(zefora_window_probe "${PROJECT_SOURCE_DIR}/tests/support/win32/window_probe_main.cpp")
target_compile_options(zefora_window_probe PRIVATE -municode)
target_link_options(zefora_window_probe PRIVATE -municode)
target_link_libraries(zefora_window_probe PRIVATE user32 gdi32 comctl32)
set_target_properties(zefora_window_probe PROPERTIES OUTPUT_NAME window_probe)
zefora_warnings(zefora_window_probe)

add_executable(zefora_trust_test_ca "${PROJECT_SOURCE_DIR}/tests/support/win32/trust_test_ca_main.cpp")
target_compile_options(zefora_trust_test_ca PRIVATE -municode)
target_link_options(zefora_trust_test_ca PRIVATE -municode)
target_link_libraries(zefora_trust_test_ca PRIVATE crypt32)
set_target_properties(zefora_trust_test_ca PROPERTIES OUTPUT_NAME trust_test_ca)
zefora_warnings(zefora_trust_test_ca)

if(NOT TARGET zefora-kurulum OR NOT TARGET zefora_test_setup)
  return()
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
if(NOT ZEFORA_UPDATE_URL MATCHES "^https://(127\\.0\\.0\\.1|localhost):([0-9]+)/")
  message(STATUS "end_to_end: the update address ${ZEFORA_UPDATE_URL} is not a loopback "
                 "address with a port; the Windows end-to-end test is left out")
  return()
endif()
set(_zefora_e2e_port "${CMAKE_MATCH_2}")
string(REGEX REPLACE "\\.pub$" ".key" _zefora_e2e_secret_key "${ZEFORA_PUBLIC_KEY}")

add_test(NAME end_to_end_windows
  COMMAND Python3::Interpreter "${CMAKE_CURRENT_SOURCE_DIR}/run_scenarios.py"
    --target windows
    --program $<TARGET_FILE:zefora-kurulum>
    --port ${_zefora_e2e_port}
    --public-key "${ZEFORA_PUBLIC_KEY}"
    --secret-key "${_zefora_e2e_secret_key}"
    --work-dir "${CMAKE_CURRENT_BINARY_DIR}/work"
    --wine-prefix "${CMAKE_CURRENT_BINARY_DIR}/work/wine-prefix"
    --probe $<TARGET_FILE:zefora_window_probe>
    --trust-tool $<TARGET_FILE:zefora_trust_test_ca>
    --test-setup $<TARGET_FILE:zefora_test_setup>
    --screenshots "${CMAKE_BINARY_DIR}/screenshots")
# One Wine prefix and one display per run; the scenarios run one after another.
set_tests_properties(end_to_end_windows PROPERTIES TIMEOUT 1800 RUN_SERIAL TRUE)
