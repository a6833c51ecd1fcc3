#include "support/verification_case.hpp"

#include <gtest/gtest.h>

#include "signature/signature_verification.hpp"

namespace zefora::test {

std::string with_crlf(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n')
      out += '\r';
    out += c;
  }
  return out;
}

void expect_verdict(const VerificationCase& row) {
  SCOPED_TRACE(row.name + "\nsignature text:\n" + row.signature_text);
  const auto verdict = verify_setup_signature(row.setup, row.signature_text, row.public_key_text);
  if (row.failure.empty()) {
    EXPECT_TRUE(verdict.has_value()) << verdict.error().text;
  } else {
    ASSERT_FALSE(verdict.has_value()) << "accepted";
    EXPECT_EQ(verdict.error().text, row.failure);
  }
}

}  // namespace zefora::test
