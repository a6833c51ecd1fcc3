#pragma once

#include <cstddef>
#include <string_view>

namespace zefora {

// One character of UTF-8 text, or one stretch of bytes that is none.
struct Utf8Character {
  bool well_formed = false;
  char32_t code_point = 0;  // when well-formed
  // Bytes taken: the character's, or the length of the maximal ill-formed
  // subpart (at least 1), so that a reader replaces or shows each stretch once.
  std::size_t length = 0;
};

// Reads the character that starts at `at` (which must be below text.size()).
// Well-formed means the shortest form of a scalar value: no surrogates, no
// overlong forms, nothing above U+10FFFF.
Utf8Character read_utf8_character(std::string_view text, std::size_t at);

}  // namespace zefora
