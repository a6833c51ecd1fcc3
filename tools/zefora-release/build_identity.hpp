#pragma once

#include <string_view>

namespace zefora {

// The commit this build of the tool was made from, as git named it when it
// was built: the commit id, "{id} with changes not committed", or
// "unknown (not built from a git work tree)" (cmake/ZeforaCommit.cmake).
std::string_view release_tool_commit();

// The settings built into this build of the tool: those of the setup it
// was configured with, or none (both empty) for a configure that left them
// out. Chosen by CMake.
struct ReleaseToolSettings {
  std::string_view update_address;
  std::string_view public_key_text;
};
ReleaseToolSettings release_tool_settings();

}  // namespace zefora
