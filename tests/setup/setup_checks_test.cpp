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
    // Done to the digest by the step between the two checks.
    std::function<void(SetupDigest&)> on_accepted;
    std::string text;  // empty: accepted
    bool accepted_ran;
    // The setup's size against the bytes its digest is taken of.
    std::int64_t size_change = 0;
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
      // What the digest covers when the step between has run is what is
      // verified: a block added there leaves it a byte longer than the setup.
      {"grown between the checks", 200, setup, good,
       [](SetupDigest& digest) { digest.add(std::vector<std::uint8_t>{0x5A}); },
       kInvalidSignatureText, true},
      // A digest right for the signed bytes, of another count than the setup
      // has: only the count tells it.
      {"a byte more than its digest covers", 200, setup, good, {}, kInvalidSignatureText, true, 1},
      {"a byte less than its digest covers", 200, setup, good, {}, kInvalidSignatureText, true, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Taken as the body came, in two blocks.
    SetupDigest digest;
    const std::span<const std::uint8_t> body(row.body);
    digest.add(body.first(body.size() / 2));
    digest.add(body.subspan(body.size() / 2));
    bool accepted_ran = false;
    const auto on_accepted = [&] {
      accepted_ran = true;
      if (row.on_accepted)
        row.on_accepted(digest);
    };
    const std::uint64_t setup_size = body.size() + static_cast<std::uint64_t>(row.size_change);
    const Outcome<void> checked =
        check_setup_download(row.status, setup_size, digest, row.field, public_key, on_accepted);
    EXPECT_EQ(checked ? std::string() : checked.error().text, row.text);
    EXPECT_EQ(accepted_ran, row.accepted_ran);
  }
}

}  // namespace
}  // namespace zefora
