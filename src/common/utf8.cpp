#include "common/utf8.hpp"

#include <cstdint>

namespace zefora {

Utf8Character read_utf8_character(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(at);
  std::size_t length = 0;
  char32_t code = 0;
  std::uint8_t low = 0x80, high = 0xBF;
  if (lead < 0x80) {
    return {true, lead, 1};
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
    if (lead == 0xE0)
      low = 0xA0;
    if (lead == 0xED)
      high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
    if (lead == 0xF0)
      low = 0x90;
    if (lead == 0xF4)
      high = 0x8F;
  } else {
    return {false, 0, 1};
  }
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
    if (at + i >= text.size() || byte(at + i) < lo || byte(at + i) > hi)
      return {false, 0, i};
    code = (code << 6) | (byte(at + i) & 0x3Fu);
  }
  return {true, code, length};
}

}  // namespace zefora
