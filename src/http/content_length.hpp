#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zefora {

// The number that a Content-Length header's text announces: decimal digits,
// with blanks (space, tab) around them; nothing for any other text. A number
// beyond 64 bits is the largest number, so that it is larger than any limit.
// For platforms whose header text is not 8-bit (WinHTTP's is UTF-16), so that
// the length is read without the platform's own number conversion, which may
// stop at 32 bits.
template <typename Char>
std::optional<std::uint64_t> content_length_value(std::basic_string_view<Char> text) {
  const auto blank = [](Char c) { return c == Char(' ') || c == Char('\t'); };
  while (!text.empty() && blank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && blank(text.back()))
    text.remove_suffix(1);
  if (text.empty())
    return std::nullopt;
  std::uint64_t value = 0;
  bool beyond = false;
  for (const Char c : text) {
    if (c < Char('0') || c > Char('9'))
      return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - Char('0'));
    if (value > (UINT64_MAX - digit) / 10)
      beyond = true;
    else
      value = value * 10 + digit;
  }
  if (beyond)
    return UINT64_MAX;
  return value;
}

}  // namespace zefora
