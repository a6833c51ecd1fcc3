#pragma once

// Bytes in and out of files for the tests, on every platform. A file that
// cannot be read or written throws std::runtime_error, which fails the test
// that asked, instead of passing as an empty file.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zefora::test {

// A copy of `text`'s bytes, as the setup takes bytes.
std::vector<std::uint8_t> bytes_of(std::string_view text);

// Everything in the file at `path`.
std::string read_file(const std::filesystem::path& path);

// Makes the file at `path` hold exactly `bytes`.
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace zefora::test
