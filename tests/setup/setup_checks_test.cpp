#include "setup/setup_checks.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "support/minisign_signer.hpp"
#include "support/verification_case.hpp"

namespace zefora {
namespace {

using test::kInvalidSignatureText;
using test::signature_field;

TEST(SetupChecks, DownloadIsJudgedBeforeItsSignatureIsChecked) {
  const test::MinisignTestKey key = test::make_test_key();
  const std::string public_key = key.public_key_text();
  const std::vector<std::uint8_t> setup(5000, 0x5A);
  const std::string good = signature_field(key, setup);
  const std::string empty_signed = signature_field(key, {});
  const std::string not_base64 = "QUJD\tREVG";
  struct Row {
    const char* name;
    std::uint32_t status;
    std::vector<std::uint8_t> body;
    std::string field;
    // Done to the body by the step between the two checks.
    std::function<void(std::vector<std::uint8_t>&)> on_accepted;
    std::string text;  // empty: accepted
    bool accepted_ran;
  };
  const std::vector<Row> rows = {
      {"good", 200, setup, good, {}, "", true},
      {"partial content", 206, setup, good, {}, "Kurulum dosyası indirilemedi (HTTP 206).", false},
      {"no status", 0, setup, good, {}, "Kurulum dosyası indirilemedi (HTTP 0).", false},
      {"status before the field",
       304,
       setup,
       not_base64,
       {},
       "Kurulum dosyası indirilemedi (HTTP 304).",
       false},
      {"empty, and signed so", 200, {}, empty_signed, {}, "Kurulum dosyası boş indi.", false},
      {"empty before the field", 200, {}, not_base64, {}, "Kurulum dosyası boş indi.", false},
      {"field not base64",
       200,
       setup,
       not_base64,
       {},
       "İmza okunamadı (base64 değil). Kurulum güvenlik gereği durduruldu.",
       true},
      {"signed by another key",
       200,
       setup,
       signature_field(test::make_test_key(), setup),
       {},
       kInvalidSignatureText,
       true},
      // What the bytes are when the step between has run is what is verified.
      {"changed between the checks", 200, setup, good,
       [](std::vector<std::uint8_t>& body) { body[4999] ^= 1; }, kInvalidSignatureText, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::uint8_t> body = row.body;
    bool accepted_ran = false;
    const Outcome<void> checked =
        check_setup_download(row.status, body, row.field, public_key, [&] {
          accepted_ran = true;
          if (row.on_accepted)
            row.on_accepted(body);
        });
    EXPECT_EQ(checked ? std::string() : checked.error().text, row.text);
    EXPECT_EQ(accepted_ran, row.accepted_ran);

    // With the digest taken as the body came, in two blocks, the same order
    // and texts. Its bytes are the ones it was taken of: a body changed after
    // that is the whole-body check's row alone.
    if (row.on_accepted)
      continue;
    SCOPED_TRACE("digest taken while the body came");
    SetupDigest digest;
    const std::span<const std::uint8_t> whole(body);
    digest.add(whole.first(whole.size() / 2));
    digest.add(whole.subspan(whole.size() / 2));
    bool streamed_accepted_ran = false;
    const Outcome<void> streamed = check_setup_download(
        row.status, body, digest, row.field, public_key, [&] { streamed_accepted_ran = true; });
    EXPECT_EQ(streamed ? std::string() : streamed.error().text, row.text);
    EXPECT_EQ(streamed_accepted_ran, row.accepted_ran);
  }
}

}  // namespace
}  // namespace zefora
