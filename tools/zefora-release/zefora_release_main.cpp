#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "http/posix/curl_transport.hpp"
#include "setup/build_settings.hpp"
#include "zefora-release/release_tool.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto transport = zefora::make_curl_transport();
  const zefora::ReleaseToolContext context{*transport, zefora::built_in_settings().update_address,
                                           ::isatty(STDERR_FILENO) == 1};
  const int exit_code = zefora::run_release_tool(args, context, std::cout, std::cerr);
  // A verdict that never reached its reader must not read as one.
  if (!std::cout.flush()) {
    std::cerr << "zefora-release: cannot write to standard output\n";
    return zefora::kReleaseUsage;
  }
  return exit_code;
}
