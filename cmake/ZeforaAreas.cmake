# zefora_add_area_sources(): called from src/<area>/CMakeLists.txt. The area's
# portable sources go into zefora_core; its platform layer (win32/ on Windows,
# posix/ elsewhere) into zefora_platform. Entry files (*_main.cpp) belong to
# the programs, not to the libraries.
function(zefora_add_area_sources)
  set(_dir "${CMAKE_CURRENT_SOURCE_DIR}")
  if(WIN32)
    set(_layer_dir win32)
  else()
    set(_layer_dir posix)
  endif()
  file(GLOB _portable CONFIGURE_DEPENDS "${_dir}/*.cpp")
  file(GLOB _layer CONFIGURE_DEPENDS "${_dir}/${_layer_dir}/*.cpp")
  list(FILTER _portable EXCLUDE REGEX "_main\\.cpp$")
  list(FILTER _layer EXCLUDE REGEX "_main\\.cpp$")
  if(_portable)
    target_sources(zefora_core PRIVATE ${_portable})
  endif()
  if(_layer)
    target_sources(zefora_platform PRIVATE ${_layer})
  endif()
endfunction()
