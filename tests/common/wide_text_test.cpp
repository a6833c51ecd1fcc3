#include "common/wide_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zefora {
namespace {

struct WideCase {
  std::string utf8;
  std::u16string expected;  // without the closing 0 unit
};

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
    testing::Values(WideCase{"", u""}, WideCase{"ZEFORA Kurulumu", u"ZEFORA Kurulumu"},
                    WideCase{"Hazırlanıyor…", u"Hazırlanıyor…"},
                    // Above U+FFFF: a surrogate pair.
                    WideCase{"a\xF0\x9F\x98\x80z", u"a\U0001F600z"},
                    WideCase{"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
                    // NUL inside is converted, not treated as the end.
                    WideCase{std::string("ab\0cd", 5), std::u16string(u"ab\0cd", 5)},
                    // Ill-formed input: one U+FFFD per maximal subpart.
                    WideCase{"\xFF", u"\uFFFD"}, WideCase{"a\xE2\x82", u"a\uFFFD"},
                    WideCase{"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
                    WideCase{"\xC0\xAF", u"\uFFFD\uFFFD"}));

}  // namespace
}  // namespace zefora
