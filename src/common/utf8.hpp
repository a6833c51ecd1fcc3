#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zefora {

// Well-formed UTF-8 throughout this code means the shortest form of each
// scalar value (RFC 3629): no overlong forms, no surrogates (U+D800 to
// U+DFFF), nothing above U+10FFFF, no sequence cut off at the end.

// One character of UTF-8 text, or one stretch of bytes that is none.
struct Utf8Character {
  bool well_formed = false;
  char32_t code_point = 0;  // when well-formed
  // Bytes taken: the character's, or the length of the maximal ill-formed
  // subpart (at least 1), so that a reader replaces or shows each stretch once.
  std::size_t length = 0;
};

// Reads the character that starts at `at` (which must be below text.size()).
Utf8Character read_utf8_character(std::string_view text, std::size_t at);

// Whether all of `text` is well-formed UTF-8. Linear, and a run of ASCII
// costs one comparison a byte.
bool is_valid_utf8(std::string_view text);

// Appends the UTF-8 form of `code_point`, which must be a scalar value (at
// most U+10FFFF, no surrogate): one to four bytes.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace zefora
