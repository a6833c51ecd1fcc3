#include "common/wide_text.hpp"

#include <algorithm>

#include "common/text_rules.hpp"
#include "common/utf8.hpp"

namespace zefora {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

}  // namespace

WideText to_wide_text(std::string_view utf8) {
  WideText wide;
  // No UTF-8 sequence yields more units than it has bytes, so this also covers the closing 0.
  wide.reserve(utf8.size() + 1);
  std::size_t at = 0;
  while (at < utf8.size()) {
    const Utf8Character character = read_utf8_character(utf8, at);
    at += character.length;
    if (!character.well_formed) {
      wide.push_back(kReplacement);
      continue;
    }
    char32_t code = character.code_point;
    if (code >= 0x10000) {
      // U+1F600 leaves 0xF600: the top ten bits, 0x3D, give D83D and the low ten, 0x200, give
      // DE00.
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

WideText to_shown_wide_text(std::string_view utf8) {
  WideText wide = to_wide_text(utf8);
  // Every direction control lies below U+10000: one unit, never part of a pair.
  std::replace_if(
      wide.begin(), wide.end() - 1,
      [](char16_t unit) { return unit == u'\0' || is_direction_control(unit); }, kReplacement);
  return wide;
}

std::optional<std::string> to_utf8_text(std::u16string_view units) {
  const auto is_high = [](char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; };
  const auto is_low = [](char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; };
  std::string text;
  text.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t code = units[i];
    if (is_high(code)) {
      if (i + 1 == units.size() || !is_low(units[i + 1]))
        return std::nullopt;
      // Advancing i here consumes the low half, which would otherwise be refused as lone next
      // round.
      code = 0x10000 + ((code - 0xD800) << 10) + (units[++i] - 0xDC00u);
    } else if (is_low(code)) {
      return std::nullopt;
    }
    append_utf8(text, code);
  }
  return text;
}

}  // namespace zefora
