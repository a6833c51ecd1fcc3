/*
 * Escapes the first limit bytes one at a time; the limit counts input bytes, so the returned text
 * can be longer.
 */
#include "support/printable_bytes.hpp"

namespace zefora::testing {

std::string printable_bytes(std::string_view bytes, std::size_t limit) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes.substr(0, limit)) {
    // Unsigned, so that a byte such as 0xC3 indexes kHex with 12 and 3, giving \xC3.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      out.push_back(c);
    } else {
      out += "\\x";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
  }
  if (bytes.size() > limit)
    out += "... (" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

}  // namespace zefora::testing
