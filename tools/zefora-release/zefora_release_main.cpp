#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "zefora-release/build_identity.hpp"
#include "zefora-release/release_tool.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const zefora::ReleaseToolSettings settings = zefora::release_tool_settings();
  const zefora::ReleaseToolContext context{
      settings.update_address, settings.public_key_text, ::isatty(STDERR_FILENO) == 1,
      ZEFORA_RELEASE_TOOL_VERSION, zefora::release_tool_commit()};
  const int exit_code = zefora::run_release_tool(args, context, std::cout, std::cerr);
  // A verdict that never reached its reader must not read as one.
  if (!std::cout.flush()) {
    std::cerr << "zefora-release: cannot write to standard output\n";
    return zefora::kReleaseUsage;
  }
  return exit_code;
}
