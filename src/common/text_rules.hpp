#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zefora {

// The characters that change the order or direction in which a text is
// shown: the Arabic letter mark U+061C, the marks U+200E and U+200F, the
// embeddings and overrides U+202A to U+202E and the isolates U+2066 to
// U+2069. A file name, a status line, a notice or a release text that holds
// one can read otherwise than it is.
bool is_direction_control(char32_t code_point);

// The C0 controls (below U+0020, the line feed included), DEL (U+007F) and
// the C1 controls (U+0080 to U+009F): the characters that drive a terminal.
bool is_control_character(char32_t code_point);

enum class HexLetters { kLower, kUpper };

// The `digits` lowest hexadecimal digits of `value`, leading zeros included
// ("0a" for 10 in two), with the letters in lower or upper case.
std::string hex_digits(std::uint64_t value, std::size_t digits,
                       HexLetters letters = HexLetters::kLower);

}  // namespace zefora
