#include "signature/signature_field.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace zefora {

namespace {

constexpr std::string_view kNotBase64Text =
    "İmza okunamadı (base64 değil). Kurulum güvenlik gereği durduruldu.";

constexpr std::uint8_t kNotInAlphabet = 0xFF;

constexpr std::array<std::uint8_t, 256> make_reverse_table() {
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::array<std::uint8_t, 256> table{};
  table.fill(kNotInAlphabet);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kReverseTable = make_reverse_table();

bool is_skipped(unsigned char byte) {
  return byte == '\n' || byte == '\r' || byte == ' ' || byte == '=';
}

bool is_continuation(unsigned char byte) {
  return (byte & 0xC0u) == 0x80u;
}

// RFC 3629: shortest forms only, no surrogates, nothing above U+10FFFF, no
// sequence cut off at the end.
bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code_point = 0;
    std::uint32_t smallest = 0;
    if (lead < 0x80u) {
      ++i;
      continue;
    } else if ((lead & 0xE0u) == 0xC0u) {
      length = 2;
      code_point = lead & 0x1Fu;
      smallest = 0x80;
    } else if ((lead & 0xF0u) == 0xE0u) {
      length = 3;
      code_point = lead & 0x0Fu;
      smallest = 0x800;
    } else if ((lead & 0xF8u) == 0xF0u) {
      length = 4;
      code_point = lead & 0x07u;
      smallest = 0x10000;
    } else {
      return false;
    }
    if (text.size() - i < length)
      return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if (!is_continuation(next))
        return false;
      code_point = (code_point << 6) | (next & 0x3Fu);
    }
    if (code_point < smallest || code_point > 0x10FFFF)
      return false;
    if (code_point >= 0xD800 && code_point <= 0xDFFF)
      return false;
    i += length;
  }
  return true;
}

}  // namespace

Outcome<std::string> decode_signature_field(std::string_view signature_field) {
  std::string out;
  out.reserve(signature_field.size() / 4 * 3 + signature_field.size() % 4 * 3 / 4);
  std::uint32_t accumulator = 0;
  unsigned pending = 0;
  for (const char c : signature_field) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_skipped(byte))
      continue;
    const std::uint8_t value = kReverseTable[byte];
    if (value == kNotInAlphabet)
      return fail(std::string(kNotBase64Text));
    // Bits above the low 14 are never read again; letting them fall off the
    // top of the 32-bit value is intended.
    accumulator = (accumulator << 6) | value;
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      out.push_back(static_cast<char>((accumulator >> pending) & 0xFFu));
    }
  }
  // The 0..7 bits still pending are dropped unexamined.
  if (!is_valid_utf8(out))
    return fail(std::string(kUnreadableSignatureText));
  return out;
}

}  // namespace zefora
