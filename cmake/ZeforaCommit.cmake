# cmake -DSOURCE_DIR=DIR -DOUTPUT=FILE -P ZeforaCommit.cmake, at build time:
# writes FILE, a C++ source whose release_tool_commit() gives the commit that
# DIR's git work tree has checked out ("... with changes not committed" when
# tracked files differ from it or files that git does not ignore are not
# tracked: area sources are globbed, so those are built too), or "unknown" for a tree that is not a git work tree of
# its own, such as an unpacked tarball. FILE is only rewritten when its text
# changes, so that an unchanged commit compiles nothing again. Only the
# release tool carries it: the setup's bytes stay the same at every commit of
# the same source.
set(_commit "unknown (not built from a git work tree)")
find_program(_git git)
if(_git)
  execute_process(COMMAND "${_git}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
    RESULT_VARIABLE _found OUTPUT_VARIABLE _top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  # A tarball unpacked inside another repository must not take that one's commit.
  file(REAL_PATH "${SOURCE_DIR}" _source)
  if(_found EQUAL 0)
    file(REAL_PATH "${_top}" _top)
  endif()
  if(_found EQUAL 0 AND _top STREQUAL _source)
    execute_process(COMMAND "${_git}" -C "${SOURCE_DIR}" rev-parse --verify HEAD
      RESULT_VARIABLE _headed OUTPUT_VARIABLE _head OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(
      COMMAND "${_git}" --no-optional-locks -C "${SOURCE_DIR}" status --porcelain
      RESULT_VARIABLE _statused OUTPUT_VARIABLE _changes ERROR_QUIET)
    if(_headed EQUAL 0 AND _head MATCHES "^[0-9a-f]+$" AND _statused EQUAL 0)
      set(_commit "${_head}")
      if(NOT _changes STREQUAL "")
        string(APPEND _commit " with changes not committed")
      endif()
    endif()
  endif()
endif()
set(_text "// Generated at build time by cmake/ZeforaCommit.cmake; do not edit.
#include \"zefora-release/build_identity.hpp\"

namespace zefora {

std::string_view release_tool_commit() {
  return \"${_commit}\";
}

}  // namespace zefora
")
file(WRITE "${OUTPUT}.new" "${_text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
