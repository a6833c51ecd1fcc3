#include "common/wide_text.hpp"

#include <cstdint>

namespace zefora {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Length of the well-formed UTF-8 sequence at `at`, 0 when it is none. For an
// ill-formed sequence `taken` receives the length of its maximal subpart.
std::size_t sequence_length(std::string_view s, std::size_t at, std::uint32_t& code,
                            std::size_t& taken) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = byte(at);
  std::size_t length = 0;
  std::uint8_t low = 0x80, high = 0xBF;
  if (lead < 0x80) {
    code = lead;
    return 1;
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
    taken = 1;
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
    if (at + i >= s.size() || byte(at + i) < lo || byte(at + i) > hi) {
      taken = i;
      return 0;
    }
    code = (code << 6) | (byte(at + i) & 0x3Fu);
  }
  return length;
}

}  // namespace

WideText to_wide_text(std::string_view utf8) {
  WideText wide;
  wide.reserve(utf8.size() + 1);
  std::size_t at = 0;
  while (at < utf8.size()) {
    std::uint32_t code = 0;
    std::size_t taken = 0;
    const std::size_t length = sequence_length(utf8, at, code, taken);
    if (length == 0) {
      wide.push_back(kReplacement);
      at += taken;
      continue;
    }
    at += length;
    if (code >= 0x10000) {
      code -= 0x10000;
      wide.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      wide.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      wide.push_back(static_cast<char16_t>(code));
    }
  }
  wide.push_back(0);
  return wide;
}

}  // namespace zefora
