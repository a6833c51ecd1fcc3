#include "signature/signature_field.hpp"

#include <cstddef>
#include <cstdint>

#include "common/utf8.hpp"
#include "signature/base64_digit.hpp"

namespace zefora {

namespace {

constexpr std::string_view kNotBase64Text =
    "İmza okunamadı (base64 değil). Kurulum güvenlik gereği durduruldu.";

bool is_skipped(unsigned char byte) {
  return byte == '\n' || byte == '\r' || byte == ' ' || byte == '=';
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
    const int value = base64_digit_value(byte);
    if (value < 0)
      return fail(std::string(kNotBase64Text));
    // Bits above the low 14 are never read again; letting them fall off the
    // top of the 32-bit value is intended.
    accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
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
