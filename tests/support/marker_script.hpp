#pragma once

#ifndef _WIN32

// Stand-in setups for the POSIX launch tests: shell scripts that tell a test
// that they ran; and the bounded wait for such a marker, or for any file that
// another process writes whole. POSIX only.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace zefora::test {

// A shell script that, once started, writes `text` into `marker`, whole (it
// writes MARKER.tmp and renames it). `text` and the path hold no quote.
std::string marker_script(std::string_view text, const std::filesystem::path& marker);

// Whether `marker` exists within `limit`, looked for every 10 ms.
bool wait_for_marker(const std::filesystem::path& marker,
                     std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace zefora::test

#endif  // _WIN32
