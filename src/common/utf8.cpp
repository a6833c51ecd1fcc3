#include "common/utf8.hpp"

#include <array>
#include <cstdint>

namespace zefora {

namespace {

// What a byte starts: the length of the sequence it leads (1 for ASCII, 0 for
// a byte that leads none) and the range the sequence's second byte must lie
// in. Every later byte lies in 0x80..0xBF. The narrowed second ranges are
// what rules out overlong forms (E0, F0), surrogates (ED) and code points
// above U+10FFFF (F4).
struct Lead {
  std::uint8_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
};

constexpr Lead lead_of(unsigned byte) {
  Lead lead;
  if (byte < 0x80) {
    lead.length = 1;
  } else if (byte >= 0xC2 && byte <= 0xDF) {
    lead.length = 2;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    lead.length = 3;
    lead.low = byte == 0xE0 ? 0xA0 : 0x80;
    lead.high = byte == 0xED ? 0x9F : 0xBF;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    lead.length = 4;
    lead.low = byte == 0xF0 ? 0x90 : 0x80;
    lead.high = byte == 0xF4 ? 0x8F : 0xBF;
  }
  return lead;
}

constexpr std::array<Lead, 256> make_leads() {
  std::array<Lead, 256> leads{};
  for (unsigned byte = 0; byte < 256; ++byte)
    leads[byte] = lead_of(byte);
  return leads;
}

constexpr std::array<Lead, 256> kLeads = make_leads();

bool is_continuation(std::uint8_t byte) {
  return (byte & 0xC0u) == 0x80u;
}

}  // namespace

Utf8Character read_utf8_character(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t first = byte(at);
  const Lead lead = kLeads[first];
  if (lead.length == 1)
    return {true, first, 1};
  if (lead.length == 0)
    return {false, 0, 1};
  // The lead byte of an n-byte sequence holds 7 - n bits of the code point.
  char32_t code = first & (0x7Fu >> lead.length);
  for (std::size_t i = 1; i < lead.length; ++i) {
    const std::uint8_t low = i == 1 ? lead.low : 0x80, high = i == 1 ? lead.high : 0xBF;
    if (at + i >= text.size() || byte(at + i) < low || byte(at + i) > high)
      return {false, 0, i};
    code = (code << 6) | (byte(at + i) & 0x3Fu);
  }
  return {true, code, lead.length};
}

bool is_valid_utf8(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    if (byte(i) < 0x80) {
      ++i;
      continue;
    }
    const Lead lead = kLeads[byte(i)];
    if (lead.length == 0 || size - i < lead.length)
      return false;
    if (byte(i + 1) < lead.low || byte(i + 1) > lead.high)
      return false;
    for (std::size_t k = 2; k < lead.length; ++k)
      if (!is_continuation(byte(i + k)))
        return false;
    i += lead.length;
  }
  return true;
}

void append_utf8(std::string& out, char32_t code_point) {
  const auto put = [&](char32_t bits) { out.push_back(static_cast<char>(bits)); };
  if (code_point < 0x80) {
    put(code_point);
  } else if (code_point < 0x800) {
    put(0xC0 | (code_point >> 6));
    put(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    put(0xE0 | (code_point >> 12));
    put(0x80 | ((code_point >> 6) & 0x3F));
    put(0x80 | (code_point & 0x3F));
  } else {
    put(0xF0 | (code_point >> 18));
    put(0x80 | ((code_point >> 12) & 0x3F));
    put(0x80 | ((code_point >> 6) & 0x3F));
    put(0x80 | (code_point & 0x3F));
  }
}

}  // namespace zefora
