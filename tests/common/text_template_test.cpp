/*
 * Checks that fill_template puts its values into the {} marks from left to right, and that decimal
 * writes signed and unsigned integers as plain digits.
 */
#include "common/text_template.hpp"

#include <gtest/gtest.h>

namespace zefora {
namespace {

TEST(FillTemplate, FillsPlaceholdersInOrder) {
  EXPECT_EQ(fill_template("{} adresine bağlanılamadı", {"example.com"}),
            "example.com adresine bağlanılamadı");
  EXPECT_EQ(fill_template("{} (Windows hata kodu {})", {"İstek gönderilemedi", "12007"}),
            "İstek gönderilemedi (Windows hata kodu 12007)");
  // A value that itself holds "{}" is not filled again.
  EXPECT_EQ(fill_template("a {} b {}", {"{}", "x"}), "a {} b x");
  EXPECT_EQ(fill_template("no placeholder", {"x"}), "no placeholder");
}

TEST(Decimal, SignedAndUnsigned) {
  // Taken as a signed 32-bit number, this value would come out as -1.
  EXPECT_EQ(decimal(std::uint64_t{4294967295}), "4294967295");
  EXPECT_EQ(decimal(std::int64_t{-5}), "-5");
}

}  // namespace
}  // namespace zefora
