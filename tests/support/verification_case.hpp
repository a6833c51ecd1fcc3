#pragma once

// One row of a signature verification table and its check, shared by the
// tests that sign in memory and those that sign with the minisign tool.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zefora::test {

// The text of every refusal, as the user reads it.
inline const std::string kInvalidSignatureText =
    "İndirilen kurulum dosyasının imzası GEÇERSİZ.\n\nDosya değiştirilmiş ya da eksik inmiş "
    "olabilir. Kurulum güvenlik gereği durduruldu. Lütfen tekrar deneyin; sorun sürerse bizimle "
    "iletişime geçin.";

// `text` with a CR before every LF.
std::string with_crlf(std::string_view text);

struct VerificationCase {
  std::string name;
  std::vector<std::uint8_t> setup;
  std::string signature_text;
  std::string public_key_text;
  std::string failure;  // empty: accepted
};

// Runs verify_setup_signature on the row and expects acceptance or exactly
// the row's failure text, with the SetupDigest of the row's setup fed in one
// piece, and fed block by block in each of a few block sizes, as a download
// or a file read feeds it.
void expect_verdict(const VerificationCase& row);

}  // namespace zefora::test
