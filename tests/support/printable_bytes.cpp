#include "support/printable_bytes.hpp"

#include "common/text_rules.hpp"

namespace zefora::testing {

std::string printable_bytes(std::string_view bytes, std::size_t limit) {
  std::string out;
  for (const char c : bytes.substr(0, limit)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\')
      out.push_back(c);
    else
      out += "\\x" + hex_digits(byte, 2, HexLetters::kUpper);
  }
  if (bytes.size() > limit)
    out += "... (" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

}  // namespace zefora::testing
