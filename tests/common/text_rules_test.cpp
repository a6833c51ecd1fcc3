#include "common/text_rules.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace zefora {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Every scalar value and the surrogates, against the ranges that hold: a
// character added to or dropped from the rule shows as the first one that
// differs.
void expect_exactly(bool (*rule)(char32_t), const std::vector<Range>& ranges) {
  const auto in_ranges = [&](char32_t code) {
    for (const Range& range : ranges)
      if (code >= range.first && code <= range.last)
        return true;
    return false;
  };
  for (char32_t code = 0; code <= 0x10FFFF; ++code)
    if (rule(code) != in_ranges(code)) {
      ADD_FAILURE() << "U+" << hex_digits(code, 4, HexLetters::kUpper) << ": "
                    << (rule(code) ? "in the rule, not in the table"
                                   : "in the table, not in the rule");
      return;
    }
}

TEST(TextRules, DirectionControls) {
  expect_exactly(&is_direction_control,
                 {
                     {0x061C, 0x061C},  // Arabic letter mark
                     {0x200E, 0x200F},  // left-to-right and right-to-left marks
                     {0x202A, 0x202E},  // embeddings, pop, overrides
                     {0x2066, 0x2069},  // isolates
                 });
}

TEST(TextRules, ControlCharacters) {
  expect_exactly(&is_control_character, {
                                            {0x00, 0x1F},  // C0, the line feed among them
                                            {0x7F, 0x9F},  // DEL and C1
                                        });
}

TEST(TextRules, HexDigits) {
  const struct {
    std::uint64_t value;
    std::size_t digits;
    HexLetters letters;
    std::string text;
  } cases[] = {
      {0, 1, HexLetters::kLower, "0"},
      {0, 0, HexLetters::kLower, ""},
      {10, 2, HexLetters::kLower, "0a"},
      {0xAB, 2, HexLetters::kUpper, "AB"},
      {0x1F, 4, HexLetters::kLower, "001f"},
      {0x202E, 4, HexLetters::kLower, "202e"},
      // Only the lowest digits: a value too wide for them is cut, not widened.
      {0x1B3, 2, HexLetters::kLower, "b3"},
      {0x0123456789ABCDEF, 16, HexLetters::kLower, "0123456789abcdef"},
      {0xFEDCBA9876543210, 16, HexLetters::kUpper, "FEDCBA9876543210"},
      {0xFFFFFFFFFFFFFFFF, 18, HexLetters::kUpper, "00FFFFFFFFFFFFFFFF"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hex_digits(c.value, c.digits, c.letters), c.text)
        << c.value << " in " << c.digits << (c.letters == HexLetters::kLower ? " lower" : " upper");
}

}  // namespace
}  // namespace zefora
