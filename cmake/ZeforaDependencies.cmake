# libsodium gives BLAKE2b-512 and Ed25519. On Linux it comes from Debian's
# libsodium-dev; the Windows cross build brings its own static build.
if(NOT TARGET zefora::sodium)
  if(WIN32)
    include(ZeforaSodiumWindows)
  else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
    add_library(zefora::sodium ALIAS PkgConfig::SODIUM)
  endif()
endif()
