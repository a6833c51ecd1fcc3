/*
 * Builds the shell script that leaves a marker file, and polls until such a file appears or the
 * limit passes.
 */
#ifndef _WIN32

#include "support/marker_script.hpp"

#include <thread>

namespace zefora::test {

std::string marker_script(std::string_view text, const std::filesystem::path& marker) {
  const std::string path = marker.string();
  // The text is an argument of printf, not its format, so a percent sign comes out unchanged.
  return "#!/bin/sh\nprintf '%s' '" + std::string(text) + "' > '" + path + ".tmp'\nmv '" + path +
         ".tmp' '" + path + "'\n";
}

bool wait_for_marker(const std::filesystem::path& marker, std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return std::filesystem::exists(marker);
}

}  // namespace zefora::test

#endif  // _WIN32
