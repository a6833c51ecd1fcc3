#include "support/verification_case.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>

#include "signature/signature_verification.hpp"

namespace zefora::test {

std::string with_crlf(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // A line that already ends in CR LF gets a second CR.
    if (c == '\n')
      out += '\r';
    out += c;
  }
  return out;
}

namespace {

void expect_result(const Outcome<void>& verdict, const VerificationCase& row) {
  if (row.failure.empty()) {
    EXPECT_TRUE(verdict.has_value()) << verdict.error().text;
  } else {
    // ASSERT returns from this function on failure, so error() is not read from an accepted
    // verdict.
    ASSERT_FALSE(verdict.has_value()) << "accepted";
    EXPECT_EQ(verdict.error().text, row.failure);
  }
}

}  // namespace

void expect_verdict(const VerificationCase& row) {
  SCOPED_TRACE(row.name + "\nsignature text:\n" + row.signature_text);
  const std::span<const std::uint8_t> setup(row.setup);
  // A read brings anything from one byte to a whole read block.
  for (const std::size_t block :
       {setup.size(), std::size_t{1}, std::size_t{1000}, std::size_t{65536}}) {
    SCOPED_TRACE("digest taken in blocks of " + std::to_string(block));
    SetupDigest digest;
    for (std::size_t at = 0; at < setup.size(); at += block)
      digest.add(setup.subspan(at, std::min(block, setup.size() - at)));
    expect_result(
        verify_setup_signature(setup.size(), digest, row.signature_text, row.public_key_text), row);
  }
}

}  // namespace zefora::test
