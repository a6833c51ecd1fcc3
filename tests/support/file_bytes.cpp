/*
 * Converts text to bytes and moves whole files in and out of memory, turning stream failures into
 * exceptions that name the file.
 */
#include "support/file_bytes.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zefora::test {

namespace {

// The path as UTF-8 text, which every platform can show.
std::string shown(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

}  // namespace

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read " + shown(path));
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The iterators stop alike at the end of the file and at a read error; only badbit tells a
  // cut-off read apart.
  if (in.bad())
    throw std::runtime_error("cannot read all of " + shown(path));
  return bytes;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a late write failure shows in the check below.
  out.close();
  if (!out)
    throw std::runtime_error("cannot write " + shown(path));
}

}  // namespace zefora::test
