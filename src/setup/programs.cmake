# The setup program of the target system. Its settings library carries the
# update address and public key; test variants link the same entry file to a
# settings library of their own.
if(WIN32)
  # The Windows program, zefora-kurulum.exe from win32/zefora_kurulum_main.cpp:
  # GUI subsystem with the wide entry point, runtimes linked in (the
  # toolchain's -static), no resources. It imports only DLLs that Windows
  # always takes from System32; WinHTTP and comctl32 are loaded at run time.
  target_link_libraries(zefora_platform PUBLIC user32 gdi32 shell32 kernel32)
  zefora_build_settings(zefora_settings URL "${ZEFORA_UPDATE_URL}" KEY "${ZEFORA_PUBLIC_KEY}")
  add_executable(zefora-kurulum WIN32 "${CMAKE_CURRENT_SOURCE_DIR}/win32/zefora_kurulum_main.cpp")
  target_link_libraries(zefora-kurulum PRIVATE zefora_platform zefora_settings)
  target_compile_options(zefora-kurulum PRIVATE -municode)
  # Small: unused sections dropped, symbols stripped, and the default
  # terminate handler (which only prints to a console the program does not
  # have, then aborts) replaced by abort itself, which leaves the C++
  # demangler out. Reproducible: no time stamp in the header.
  target_link_options(zefora-kurulum PRIVATE -municode -mwindows -s -Wl,--gc-sections
    -Wl,--no-insert-timestamp
    -Wl,--defsym=_ZN9__gnu_cxx27__verbose_terminate_handlerEv=abort)
  zefora_warnings(zefora-kurulum)
  set_target_properties(zefora-kurulum PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
  # What goes into the program is compiled for size in every build type, so
  # that the test build's program is the shipped one but for the settings
  # (the tests' own code keeps the build type's flags). Reproducible
  # wherever and whenever it is built: the source and build paths are written
  # as "." and "build" into whatever the compiler records, and the date
  # macros are refused.
  foreach(_zefora_target IN ITEMS zefora_core zefora_platform zefora_settings zefora-kurulum)
    target_compile_options(${_zefora_target} PRIVATE -Os -Werror=date-time
      "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=." "-ffile-prefix-map=${PROJECT_BINARY_DIR}=build")
  endforeach()
  # The release machine takes the executable from bin/ of the install prefix,
  # and what it carries of other software is named beside the license.
  install(TARGETS zefora-kurulum RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  install(FILES "${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
elseif(NOT ZEFORA_RELEASE_TOOL_ONLY)
  zefora_build_settings(zefora_settings URL "${ZEFORA_UPDATE_URL}" KEY "${ZEFORA_PUBLIC_KEY}")
  add_executable(zefora-kurulum "${CMAKE_CURRENT_SOURCE_DIR}/posix/zefora_kurulum_main.cpp")
  target_link_libraries(zefora-kurulum PRIVATE zefora_platform zefora_settings)
  zefora_warnings(zefora-kurulum)
  set_target_properties(zefora-kurulum PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
endif()
