# Windows x86-64 with Debian's MinGW-w64, posix thread model (GoogleTest needs
# std::mutex, which GCC 12's win32 model lacks, and the tests and the shipped
# program are built alike). Everything is linked statically, so the
# executables need no runtime DLL beyond those that come with Windows. ctest
# and the test discovery run Windows programs through tools/testing/wine-run.sh, in
# the build tree's own Wine prefix.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZEFORA_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZEFORA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZEFORA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZEFORA_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZEFORA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread go into each executable.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The Windows layer calls the wide functions; the macros that pick between the
# two forms (IDC_ARROW, MAKEINTRESOURCE ...) must pick the same.
set(CMAKE_C_FLAGS_INIT "-DUNICODE -D_UNICODE")
set(CMAKE_CXX_FLAGS_INIT "-DUNICODE -D_UNICODE")

get_filename_component(_zefora_source_root "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR
  "${_zefora_source_root}/tools/testing/wine-run.sh;${CMAKE_BINARY_DIR}/wine-prefix")
