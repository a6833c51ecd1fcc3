# The Windows tests run under two Wines: Debian 12's (8, on PATH) and Debian
# 13's (10, from the root of tools/testing/wine10.sh). Every test that runs a Windows
# program is there once for each, labelled wine8 or wine10, Wine 10's named
# "wine10:NAME"; the test presets windows and windows-wine10 pick one. What a
# test needs comes from the build and from fixtures, so that
# `ctest --preset windows -R NAME` runs one test alone:
# - built: the test certificates, and for each Wine a booted prefix
#   (wineN-template) that every prefix of the tests is copied from; the boots
#   take turns (a pool of one), beside the compile;
# - fixture wineN_display: an X display (Xvfb);
# - fixture wineN_session: a prefix copied from the template with the test CA
#   trusted, and one Wine server kept for all of its tests, on that display;
# - fixture wineN_https_servers: the three loopback HTTPS servers of the
#   transport tests (tests/support/win32/with_https_test_servers.sh).
# The unit tests reach both through the emulator (tools/testing/wine-run.sh), which
# reads the variables that the fixtures wrote (ZEFORA_TEST_ENVIRONMENT).
set(ZEFORA_WINES 8 10)
set_property(GLOBAL APPEND PROPERTY JOB_POOLS zefora_wine_boot=1)
set(_zefora_support "${CMAKE_CURRENT_SOURCE_DIR}/support")
set(_zefora_fixture "${Python3_EXECUTABLE}" "${_zefora_support}/fixture.py")
set(ZEFORA_TEST_CERTIFICATES "${CMAKE_BINARY_DIR}/test-certificates")
add_custom_command(OUTPUT "${ZEFORA_TEST_CERTIFICATES}/ca.der"
  COMMAND bash "${_zefora_support}/make_test_certificates.sh" "${ZEFORA_TEST_CERTIFICATES}"
  DEPENDS "${_zefora_support}/make_test_certificates.sh"
  COMMENT "Making the test certificates" VERBATIM)
set(_zefora_wine_outputs "${ZEFORA_TEST_CERTIFICATES}/ca.der")

foreach(_zefora_wine IN LISTS ZEFORA_WINES)
  set(_zefora_template "${CMAKE_BINARY_DIR}/wine${_zefora_wine}-template")
  set(ZEFORA_WINE${_zefora_wine}_TEMPLATE "${_zefora_template}")
  add_custom_command(OUTPUT "${_zefora_template}/system.reg"
    COMMAND "${CMAKE_COMMAND}" -E env --unset=ZEFORA_WINE_TEMPLATE ZEFORA_WINE=${_zefora_wine}
      "${Python3_EXECUTABLE}" "${_zefora_support}/wine_session.py" --prefix "${_zefora_template}"
      --fresh -- true
    DEPENDS "${_zefora_support}/wine_session.py"
    JOB_POOL zefora_wine_boot
    COMMENT "Booting the Wine ${_zefora_wine} prefix that the tests copy" VERBATIM)
  list(APPEND _zefora_wine_outputs "${_zefora_template}/system.reg")

  set(_zefora_session "${CMAKE_BINARY_DIR}/wine${_zefora_wine}-session")
  set(_zefora_label wine${_zefora_wine})
  add_test(NAME wine${_zefora_wine}_display_start
    COMMAND ${_zefora_fixture} start --state "${_zefora_session}/display"
      --ready "${_zefora_session}/display.env" --
      "${Python3_EXECUTABLE}" "${_zefora_support}/wine_session.py" --display 1366x768 --
      ${_zefora_fixture} hold --output "${_zefora_session}/display.env" DISPLAY)
  add_test(NAME wine${_zefora_wine}_session_start
    COMMAND ${_zefora_fixture} start --state "${_zefora_session}/session"
      --ready "${_zefora_session}/session.env" --environment "${_zefora_session}/display.env" --
      "${Python3_EXECUTABLE}" "${_zefora_support}/wine_session.py"
      --prefix "${_zefora_session}/prefix" --fresh --persistent-server
      --trust-ca "${ZEFORA_TEST_CERTIFICATES}/ca.der"
      --trust-tool $<TARGET_FILE:zefora_trust_test_ca>
      -- ${_zefora_fixture} hold --output "${_zefora_session}/session.env"
      ZEFORA_WINE WINEPREFIX DISPLAY)
  add_test(NAME wine${_zefora_wine}_https_servers_start
    COMMAND ${_zefora_fixture} start --state "${_zefora_session}/servers"
      --ready "${_zefora_session}/servers.env" --environment "${_zefora_session}/session.env" --
      bash "${_zefora_support}/win32/with_https_test_servers.sh"
      "${_zefora_session}/https-test-servers" "${ZEFORA_TEST_CERTIFICATES}" --
      ${_zefora_fixture} hold --output "${_zefora_session}/servers.env"
      ZEFORA_TEST_HTTPS_PORT ZEFORA_TEST_HTTPS_ROUTES ZEFORA_TEST_HTTPS_LOG ZEFORA_TEST_HTTPS_FOLDER
      ZEFORA_TEST_UNTRUSTED_HTTPS_PORT ZEFORA_TEST_OTHER_HOST_HTTPS_PORT)
  add_test(NAME wine${_zefora_wine}_https_servers_stop
    COMMAND ${_zefora_fixture} stop --state "${_zefora_session}/servers")
  add_test(NAME wine${_zefora_wine}_session_stop
    COMMAND ${_zefora_fixture} stop --state "${_zefora_session}/session")
  add_test(NAME wine${_zefora_wine}_display_stop
    COMMAND ${_zefora_fixture} stop --state "${_zefora_session}/display")
  set(ZEFORA_WINE${_zefora_wine}_ENVIRONMENT
    "ZEFORA_WINE=${_zefora_wine}" "ZEFORA_WINE_TEMPLATE=${_zefora_template}")
  # Each fixture's start and stop, each requiring the fixture before it (the
  # session is on the display, the servers are reached from the session), and
  # the start's time-out.
  set(_zefora_required "")
  foreach(_zefora_step display:60 session:300 https_servers:120)
    string(REPLACE ":" ";" _zefora_step "${_zefora_step}")
    list(GET _zefora_step 0 _zefora_name)
    list(GET _zefora_step 1 _zefora_start_timeout)
    set(_zefora_name wine${_zefora_wine}_${_zefora_name})
    set_tests_properties(${_zefora_name}_start PROPERTIES FIXTURES_SETUP ${_zefora_name}
      ${_zefora_required} TIMEOUT ${_zefora_start_timeout})
    set_tests_properties(${_zefora_name}_stop PROPERTIES FIXTURES_CLEANUP ${_zefora_name}
      ${_zefora_required} TIMEOUT 60)
    set_tests_properties(${_zefora_name}_start ${_zefora_name}_stop PROPERTIES
      LABELS ${_zefora_label} ENVIRONMENT "${ZEFORA_WINE${_zefora_wine}_ENVIRONMENT}")
    set(_zefora_required FIXTURES_REQUIRED ${_zefora_name})
  endforeach()

  # The test program's cases, listed once per Wine when ctest starts (under
  # the emulator's own prefix, whatever the Wine: the list is the program's).
  # One fixture to name: the servers' requires the session, which requires
  # the display.
  if(_zefora_wine EQUAL 8)
    set(_zefora_test_prefix "")
  else()
    set(_zefora_test_prefix "wine${_zefora_wine}:")
  endif()
  gtest_discover_tests(zefora_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    TEST_PREFIX "${_zefora_test_prefix}"
    PROPERTIES TIMEOUT 300 LABELS ${_zefora_label}
      FIXTURES_REQUIRED wine${_zefora_wine}_https_servers
      ENVIRONMENT
        "ZEFORA_TEST_ENVIRONMENT=${_zefora_session}/session.env:${_zefora_session}/servers.env")
endforeach()
add_custom_target(zefora_wine_templates ALL DEPENDS ${_zefora_wine_outputs})
