#include "common/text_rules.hpp"

namespace zefora {

bool is_direction_control(char32_t code_point) {
  return code_point == 0x061C || code_point == 0x200E || code_point == 0x200F ||
         (code_point >= 0x202A && code_point <= 0x202E) ||
         (code_point >= 0x2066 && code_point <= 0x2069);
}

bool is_control_character(char32_t code_point) {
  return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F);
}

std::string hex_digits(std::uint64_t value, std::size_t digits, HexLetters letters) {
  const char* table = letters == HexLetters::kLower ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string out(digits, '0');
  for (std::size_t i = digits; i-- > 0 && value != 0; value >>= 4)
    out[i] = table[value & 0xF];
  return out;
}

}  // namespace zefora
