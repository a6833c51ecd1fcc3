/*
 * Tests the UTF-8 writer, reader and validator against each other and against a second encoder
 * that follows the bit layout alone and so can also build forbidden forms. Fixed byte strings
 * anchor some known characters, then a run over the whole code range checks that each value is
 * written in its shortest form and reads back unchanged. Ill-formed input is checked for refusal
 * and for how many bytes the reader takes as one stretch. The last test compares the verdicts of
 * reader and validator over large sets of byte sequences.
 */
#include "common/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/printable_bytes.hpp"

namespace zefora {
namespace {

using testing::printable_bytes;

bool is_scalar_value(char32_t code) {
  return code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
}

// `code` packed into a sequence of `length` bytes by the bit layout alone,
// whether or not that form is allowed: the way to build overlong forms,
// surrogates and values above U+10FFFF.
std::string packed(char32_t code, std::size_t length) {
  // A single byte carries no length mark; the formula below would give 0x80 for length 1 and turn
  // ASCII into a continuation byte.
  if (length == 1)
    return std::string(1, static_cast<char>(code));
  std::string out(length, '\0');
  // Fills from the last byte, six bits at a time, so that the bits left in `code` are those of the
  // first byte.
  for (std::size_t i = length - 1; i > 0; --i) {
    out[i] = static_cast<char>(0x80 | (code & 0x3F));
    code >>= 6;
  }
  // One set bit per byte of the sequence: 0xC0, 0xE0 or 0xF0 for lengths 2, 3 and 4. U+00E7 in two
  // bytes leaves 3 in `code` after the loop, which gives C3 A7.
  const unsigned marks = (0xFF00u >> length) & 0xFFu;
  out[0] = static_cast<char>(marks | code);
  return out;
}

// Well-formed by the reader: every character it reads is.
bool read_as_well_formed(std::string_view text) {
  // Advances by the length read, so the loop ends only if every well-formed character reports at
  // least one byte. Empty text counts as well-formed.
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Character character = read_utf8_character(text, at);
    if (!character.well_formed)
      return false;
    at += character.length;
  }
  return true;
}

TEST(Utf8, KnownCharactersHaveTheirBytes) {
  const struct {
    char32_t code;
    std::string bytes;
  } cases[] = {
      {0x0000, std::string(1, '\0')},
      {0x007F, "\x7F"},
      {0x0080, "\xC2\x80"},
      {0x00E7, "ç"},
      {0x011F, "ğ"},
      {0x0130, "İ"},
      {0x07FF, "\xDF\xBF"},
      {0x0800, "\xE0\xA0\x80"},
      {0x2026, "…"},
      {0xD7FF, "\xED\x9F\xBF"},
      {0xE000, "\xEE\x80\x80"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(printable_bytes(c.bytes));
    std::string appended = "x";
    append_utf8(appended, c.code);
    EXPECT_EQ(appended, "x" + c.bytes);
    // The letters around the character show that reading starts at the given offset and that the
    // length stops before the next character.
    const Utf8Character read = read_utf8_character("x" + c.bytes + "y", 1);
    EXPECT_TRUE(read.well_formed);
    EXPECT_EQ(read.code_point, c.code);
    EXPECT_EQ(read.length, c.bytes.size());
    EXPECT_TRUE(is_valid_utf8(c.bytes));
  }
}

TEST(Utf8, EveryScalarValueRoundTripsInItsShortestForm) {
  std::string all;
  std::vector<char32_t> codes;
  for (char32_t code = 0; code <= 0x10FFFF; ++code) {
    if (!is_scalar_value(code))
      continue;
    const std::size_t length = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    const std::size_t before = all.size();
    append_utf8(all, code);
    ASSERT_EQ(all.size() - before, length) << std::hex << std::uint32_t{code};
    ASSERT_EQ(all.substr(before), packed(code, length)) << std::hex << std::uint32_t{code};
    codes.push_back(code);
  }
  EXPECT_TRUE(is_valid_utf8(all));
  std::size_t at = 0;
  for (const char32_t code : codes) {
    const Utf8Character read = read_utf8_character(all, at);
    ASSERT_TRUE(read.well_formed) << std::hex << std::uint32_t{code};
    ASSERT_EQ(read.code_point, code);
    at += read.length;
  }
  EXPECT_EQ(at, all.size());
}

TEST(Utf8, OtherFormsAreRefusedByTheValidatorAndTheReader) {
  std::vector<std::string> refused;
  // Overlong: each value of each range in every longer form.
  for (char32_t code = 0; code < 0x10000; ++code) {
    // U+0000 gives C0 80, E0 80 80 and F0 80 80 80; from U+0800 on only the four-byte form is
    // left.
    const std::size_t shortest = code < 0x80 ? 1 : code < 0x800 ? 2 : 3;
    for (std::size_t length = shortest + 1; length <= 4; ++length)
      refused.push_back(packed(code, length));
  }
  for (char32_t code = 0xD800; code <= 0xDFFF; ++code)
    refused.push_back(packed(code, 3));
  // Above U+10FFFF, as far as a four-byte form reaches.
  for (char32_t code = 0x110000; code <= 0x1FFFFF; code += 0x3F)
    refused.push_back(packed(code, 4));
  for (const std::string& bytes : refused) {
    ASSERT_FALSE(is_valid_utf8(bytes)) << printable_bytes(bytes);
    ASSERT_FALSE(read_utf8_character(bytes, 0).well_formed) << printable_bytes(bytes);
  }
}

TEST(Utf8, ReaderTakesEachIllFormedStretchOnce) {
  // A stretch runs as far as its bytes could still begin a well-formed character: E2 82 could, so
  // it counts as two, while E0 needs a second byte of at least A0, so E0 9F 80 gives one.
  const struct {
    std::string bytes;
    std::size_t length;  // of the stretch read at offset 0
  } cases[] = {
      {"\x80", 1},
      {"\xBF\x80", 1},
      {"\xC0\xAF", 1},
      {"\xC1\xBF", 1},
      {"\xC3", 1},
      {"\xC3(", 1},
      {"\xE2\x82", 2},
      {"\xE2\x82(", 2},
      {"\xE0\x9F\x80", 1},
      {"\xED\xA0\x80", 1},
      {"\xF0\x9F\x98", 3},
      {"\xF0\x9F\x98(", 3},
      {"\xF0\x8F\xBF\xBF", 1},
      {"\xF4\x90\x80\x80", 1},
      {"\xF5\x80\x80\x80", 1},
      {"\xFF", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(printable_bytes(c.bytes));
    const Utf8Character read = read_utf8_character(c.bytes, 0);
    EXPECT_FALSE(read.well_formed);
    EXPECT_EQ(read.length, c.length);
    EXPECT_FALSE(is_valid_utf8(c.bytes));
  }
}

TEST(Utf8, ValidatorJudgesWholeTexts) {
  // The long run places the deciding bytes far from the start of the text, and in one case in the
  // middle.
  const std::string long_ascii(100000, 'a');
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"ZEFORA Kurulumu", true},
      {"Hazırlanıyor…", true},
      {"\xEF\xBB\xBF{}", true},
      {long_ascii + "ş", true},
      {long_ascii + "\xC5", false},
      {"abc\xE2\x82", false},
      {"a\xE2\x82z", false},
      {"\xE2\x80\xA6\xE2\x80", false},
      {"ş" + long_ascii + "\xFF" + long_ascii, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << printable_bytes(c.text, 40);
}

// The two ways of looking at text agree on every sequence of up to three bytes
// and on four-byte sequences around every boundary.
TEST(Utf8, ValidatorAgreesWithTheReader) {
  const auto agree = [](const std::string& bytes) {
    return is_valid_utf8(bytes) == read_as_well_formed(bytes);
  };
  std::string bytes(3, '\0');
  for (unsigned first = 0x80; first < 0x100; ++first) {
    for (unsigned second = 0; second < 0x100; ++second) {
      // Cuts the string back to two bytes, so the pair is judged by itself before a third byte is
      // added.
      bytes.assign({static_cast<char>(first), static_cast<char>(second)});
      ASSERT_TRUE(agree(bytes)) << printable_bytes(bytes);
      bytes.push_back('\0');
      for (unsigned third = 0; third < 0x100; ++third) {
        bytes[2] = static_cast<char>(third);
        ASSERT_TRUE(agree(bytes)) << printable_bytes(bytes);
      }
    }
  }
  // Continuation bytes run from 80 to BF, so 7F and C0 lie just outside. The second byte still
  // takes all 256 values, as its limits depend on the first: at least 90 after F0, at most 8F
  // after F4.
  const unsigned edges[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  for (unsigned first = 0xF0; first < 0x100; ++first) {
    for (unsigned second = 0; second < 0x100; ++second) {
      for (const unsigned third : edges) {
        for (const unsigned fourth : edges) {
          bytes.assign({static_cast<char>(first), static_cast<char>(second),
                        static_cast<char>(third), static_cast<char>(fourth)});
          ASSERT_TRUE(agree(bytes)) << printable_bytes(bytes);
        }
      }
    }
  }
}

}  // namespace
}  // namespace zefora
