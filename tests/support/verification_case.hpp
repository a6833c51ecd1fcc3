#pragma once

// One row of a signature verification table and its check, shared by the
// tests that sign in memory and those that sign with the minisign tool.

#include <cstdint>
#include <string>
#include <vector>

namespace zefora::test {

struct VerificationCase {
  std::string name;
  std::vector<std::uint8_t> setup;
  std::string signature_text;
  std::string public_key_text;
  std::string failure;  // empty: accepted
};

// Runs verify_setup_signature on the row and expects acceptance or exactly
// the row's failure text.
void expect_verdict(const VerificationCase& row);

}  // namespace zefora::test
