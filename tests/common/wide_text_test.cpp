#include "common/wide_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>

#include "common/utf8.hpp"

namespace zefora {
namespace {

struct WideCase {
  const char* name;  // the case's part of the test name
  std::string utf8;
  std::u16string expected;  // without the closing 0 unit
};

// A failure names the case; its texts are in the failed comparison.
void PrintTo(const WideCase& c, std::ostream* out) {
  *out << c.name;
}

class WideTextTest : public testing::TestWithParam<WideCase> {};

TEST_P(WideTextTest, ConvertsAndAppendsOneZeroUnit) {
  const auto& c = GetParam();
  const WideText wide = to_wide_text(c.utf8);
  ASSERT_FALSE(wide.empty());
  EXPECT_EQ(wide.back(), u'\0');
  EXPECT_EQ(std::u16string(wide.begin(), wide.end() - 1), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WideTextTest,
    testing::Values(WideCase{"empty", "", u""},
                    WideCase{"ascii", "ZEFORA Kurulumu", u"ZEFORA Kurulumu"},
                    WideCase{"turkish", "Hazırlanıyor…", u"Hazırlanıyor…"},
                    // Above U+FFFF: a surrogate pair.
                    WideCase{"surrogate_pair", "a\xF0\x9F\x98\x80z", u"a\U0001F600z"},
                    WideCase{"last_code_point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
                    // NUL inside is converted, not treated as the end.
                    WideCase{"nul_inside", std::string("ab\0cd", 5), std::u16string(u"ab\0cd", 5)},
                    // Ill-formed input: one U+FFFD per maximal subpart.
                    WideCase{"byte_ff", "\xFF", u"\uFFFD"},
                    WideCase{"cut_sequence", "a\xE2\x82", u"a\uFFFD"},
                    WideCase{"encoded_surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
                    WideCase{"overlong", "\xC0\xAF", u"\uFFFD\uFFFD"}),
    [](const testing::TestParamInfo<WideCase>& each) { return std::string(each.param.name); });

TEST(WideText, ShownTextHasNoZeroUnitBeforeItsEnd) {
  const struct {
    std::string utf8;
    std::u16string expected;  // without the closing 0 unit
  } cases[] = {
      {"ZEFORA 1.4.2", u"ZEFORA 1.4.2"},
      {"", u""},
      {std::string("\0", 1), u"\uFFFD"},
      {std::string("ZEFORA 1.4\0.2\0", 14), u"ZEFORA 1.4\uFFFD.2\uFFFD"},
      {std::string("a\xFF\0\xF0\x9F\x98\x80", 7), u"a\uFFFD\uFFFD\U0001F600"},
      // Every direction control, which would reorder the text; their neighbours stay.
      {"ZEFORA \u061b\u061c\u061d\u200d\u200e\u200f\u2010 kurulumu",
       u"ZEFORA \u061b\uFFFD\u061d\u200d\uFFFD\uFFFD\u2010 kurulumu"},
      {"\u2029\u202a\u202b\u202c\u202d\u202e\u202f\u2065\u2066\u2067\u2068\u2069\u206a",
       u"\u2029\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\u202f\u2065\uFFFD\uFFFD\uFFFD\uFFFD\u206a"},
  };
  for (const auto& c : cases) {
    const WideText wide = to_shown_wide_text(c.utf8);
    ASSERT_FALSE(wide.empty());
    EXPECT_EQ(wide.back(), u'\0');
    EXPECT_EQ(std::u16string(wide.begin(), wide.end() - 1), c.expected) << c.utf8;
  }
}

TEST(Utf8Text, ConvertsPairedUnitsAndRefusesLoneSurrogates) {
  const struct {
    std::u16string units;
    std::optional<std::string> utf8;
  } cases[] = {
      {u"", ""},
      {u"Erişim engellendi.\r\n", "Erişim engellendi.\r\n"},
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      {u"\uFFFF\uE000", "\xEF\xBF\xBF\xEE\x80\x80"},
      {std::u16string(u"a\xD800", 2), std::nullopt},
      {std::u16string(u"\xD800z", 2), std::nullopt},
      {std::u16string(u"\xDBFF\xDBFF\xDC00", 3), std::nullopt},
      {std::u16string(u"\xDC00z", 2), std::nullopt},
      {std::u16string(u"\U0001F600\xDFFF", 3), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.units.size()) + " units, first " +
                 testing::PrintToString(c.units.empty() ? 0 : int{c.units[0]}));
    EXPECT_EQ(to_utf8_text(c.units), c.utf8);
  }
}

TEST(Utf8Text, EveryScalarValueComesBackFromUtf16) {
  std::string all;
  std::size_t supplementary = 0;
  for (char32_t code = 0; code <= 0x10FFFF; ++code) {
    if (code >= 0xD800 && code <= 0xDFFF)
      continue;
    append_utf8(all, code);
    supplementary += code >= 0x10000 ? 1 : 0;
  }
  const WideText wide = to_wide_text(all);
  EXPECT_EQ(wide.size(), 0x110000 - 0x800 + supplementary + 1);
  const auto back = to_utf8_text(std::u16string_view(wide.data(), wide.size() - 1));
  ASSERT_TRUE(back);
  // Compared by hand: the texts are megabytes long.
  const auto differs = std::mismatch(back->begin(), back->end(), all.begin(), all.end());
  EXPECT_TRUE(differs.first == back->end() && differs.second == all.end())
      << "first difference at byte " << differs.second - all.begin();
}

}  // namespace
}  // namespace zefora
