// Feeds arbitrary bytes as the manifest's signature field and checks the
// result against a plain bit-by-bit reference decoder: the same bytes or the
// same failure, never more than floor(3n/4) bytes, and UTF-8 on success.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "signature/signature_field.hpp"

namespace {

constexpr std::string_view kNotBase64 =
    "İmza okunamadı (base64 değil). Kurulum güvenlik gereği durduruldu.";
constexpr std::string_view kNotUtf8 = "İmza okunamadı. Kurulum güvenlik gereği durduruldu.";

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "fuzz_signature_field: %s\n", what);
  std::abort();
}

int sextet(unsigned char c) {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::size_t at = kAlphabet.find(static_cast<char>(c));
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// Every six-bit value as six bits in a row, cut into whole bytes; nothing when
// a byte is neither in the alphabet nor skipped.
bool reference_decode(std::string_view field, std::string& out) {
  std::vector<bool> bits;
  for (const char c : field) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\n' || byte == '\r' || byte == ' ' || byte == '=')
      continue;
    const int value = sextet(byte);
    if (value < 0)
      return false;
    for (int bit = 5; bit >= 0; --bit)
      bits.push_back(((value >> bit) & 1) != 0);
  }
  for (std::size_t i = 0; i + 8 <= bits.size(); i += 8) {
    unsigned byte = 0;
    for (std::size_t k = 0; k < 8; ++k)
      byte = (byte << 1) | (bits[i + k] ? 1u : 0u);
    out.push_back(static_cast<char>(byte));
  }
  return true;
}

// UTF-8 by the ranges of RFC 3629's table, written independently of the
// decoder's own check.
bool reference_utf8(std::string_view text) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char b = at(i);
    const auto in = [&](std::size_t k, unsigned lo, unsigned hi) {
      return i + k < text.size() && at(i + k) >= lo && at(i + k) <= hi;
    };
    if (b <= 0x7F)
      i += 1;
    else if (b >= 0xC2 && b <= 0xDF && in(1, 0x80, 0xBF))
      i += 2;
    else if (b == 0xE0 && in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF))
      i += 3;
    else if (((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) && in(1, 0x80, 0xBF) &&
             in(2, 0x80, 0xBF))
      i += 3;
    else if (b == 0xED && in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF))
      i += 3;
    else if (b == 0xF0 && in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF))
      i += 4;
    else if (b >= 0xF1 && b <= 0xF3 && in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF))
      i += 4;
    else if (b == 0xF4 && in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF))
      i += 4;
    else
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view field(reinterpret_cast<const char*>(data), size);
  const auto result = zefora::decode_signature_field(field);

  std::string expected;
  const bool base64 = reference_decode(field, expected);
  if (!base64) {
    if (result || result.error().text != kNotBase64)
      fault("a foreign byte was not refused");
    return 0;
  }
  if (!reference_utf8(expected)) {
    if (result || result.error().text != kNotUtf8)
      fault("bytes that are not UTF-8 passed");
    return 0;
  }
  if (!result)
    fault("a decodable field was refused");
  if (result->size() > size / 4 * 3 + size % 4 * 3 / 4)
    fault("more than floor(3n/4) bytes");
  if (*result != expected)
    fault("decoded bytes differ from the reference");
  return 0;
}
