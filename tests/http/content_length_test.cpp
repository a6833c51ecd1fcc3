#include "http/content_length.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zefora {
namespace {

TEST(ContentLength, ReadsDecimalDigitsToSixtyFourBits) {
  struct Case {
    std::u16string text;
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {
      {u"0", 0},
      {u"1048576", 1048576},
      {u" \t4294967295 ", 4294967295u},
      {u"4294967296", 4294967296u},
      {u"1099511627776", std::uint64_t{1} << 40},
      {u"18446744073709551615", UINT64_MAX},
      // Beyond 64 bits: larger than any limit.
      {u"18446744073709551616", UINT64_MAX},
      {u"99999999999999999999999999999999", UINT64_MAX},
      {u"00000000000000000000000000000012", 12},
      {u"", std::nullopt},
      {u"  ", std::nullopt},
      {u"-1", std::nullopt},
      {u"+5", std::nullopt},
      {u"12 34", std::nullopt},
      {u"1, 1", std::nullopt},
      {u"0x10", std::nullopt},
      {u"\uff11", std::nullopt},  // a fullwidth digit one
  };
  for (const Case& c : cases) {
    const std::string shown(c.text.begin(), c.text.end());
    EXPECT_EQ(content_length_value(std::u16string_view(c.text)), c.value) << shown;
  }
}

}  // namespace
}  // namespace zefora
