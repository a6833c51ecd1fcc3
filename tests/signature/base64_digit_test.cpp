#include "signature/base64_digit.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace zefora {
namespace {

// Every byte, against its place in the standard alphabet: the URL-safe digits,
// '=', blanks and bytes above 0x7F are no digits.
TEST(Base64Digit, EveryByteHasItsPlaceInTheStandardAlphabetOrNone) {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int byte = 0; byte < 256; ++byte) {
    const auto place = kAlphabet.find(static_cast<char>(byte));
    const int expected = place == std::string_view::npos ? -1 : static_cast<int>(place);
    EXPECT_EQ(base64_digit_value(static_cast<unsigned char>(byte)), expected) << "byte " << byte;
  }
}

}  // namespace
}  // namespace zefora
