/*
 * Runs the signature and key readers, and then the whole download check, under a memory cap with
 * texts of 40 MiB. The inputs would need far more than the allowed headroom if each line were kept
 * or a long line decoded. Each run returns its result as one string, which is compared with the
 * expected text. The tests exist only where ZEFORA_MEMORY_CAPS is set.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "setup/setup_checks.hpp"
#include "signature/minisign_text.hpp"
#include "support/file_bytes.hpp"
#include "support/memory_cap.hpp"
#include "support/minisign_signer.hpp"

namespace zefora {
namespace {

#if ZEFORA_MEMORY_CAPS
using test::kMebibyte;

// 41,943,040 empty lines. A list with a 16-byte view for each would take 640 MiB, against a
// headroom of 4 MiB.
const std::string kLineFeeds(40 * kMebibyte, '\n');

using test::bytes_of;

template <typename T>
std::string outcome_text(const std::expected<T, VerifierError>& read) {
  return read ? "accepted" : std::string(verifier_error_text(read.error()));
}

TEST(MinisignTextMemory, ReadsOnlyTheLinesItUses) {
  const test::MinisignTestKey key = test::make_test_key();
  const std::vector<std::uint8_t> setup(1000, 7);
  const std::string signature = test::sign_with_test_key(key, setup, "t").text();
  // Line two is 40 MiB of valid base64 and would decode to 30 MiB. The search starts at size() - 2
  // to step over the last line feed, so substr gives the real fourth line and only line two is at
  // fault.
  const std::string long_line_two =
      "c\n" + std::string(40 * kMebibyte, 'A') + "\ntrusted comment: \n" +
      signature.substr(signature.rfind('\n', signature.size() - 2) + 1);
  struct Case {
    const char* name;
    std::string text;
    std::string signature_outcome;
    std::string key_outcome;
  };
  const std::vector<Case> cases = {
      {"only line feeds", kLineFeeds, "Invalid encoding in minisign data",
       "Invalid encoding in minisign data"},
      {"line feeds after the lines", signature + kLineFeeds, "accepted",
       "Invalid encoding in minisign data"},
      {"line feeds after a key", key.public_key_text() + kLineFeeds,
       "Invalid encoding in minisign data", "accepted"},
      {"a long second line", long_line_two, "Invalid encoding in minisign data",
       "Invalid encoding in minisign data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The text exists before the run, so the 4 MiB have to cover only what the two readers
    // allocate.
    const auto run = test::run_with_memory_cap([] { return 4 * kMebibyte; },
                                               [&] {
                                                 return outcome_text(read_signature_text(c.text)) +
                                                        " / " +
                                                        outcome_text(read_public_key(c.text));
                                               });
    EXPECT_TRUE(run.completed) << run.outcome;
    EXPECT_EQ(run.outcome, c.signature_outcome + " / " + c.key_outcome);
  }
}

TEST(SignatureStepMemory, FieldsOfLineFeedsAreBoundedAndRunningOutIsTheSignaturesText) {
  const test::MinisignTestKey key = test::make_test_key();
  const std::vector<std::uint8_t> setup(1000, 7);
  SetupDigest digest;
  digest.add(setup);
  const std::string signature = test::sign_with_test_key(key, setup, "t").text();
  struct Case {
    const char* name;
    std::string decoded;     // the signature text the field carries
    bool room_for_the_text;  // else the headroom is 8 MiB
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a field of line feeds", kLineFeeds, true,
       "İmza çözülemedi: Invalid encoding in minisign data"},
      {"a signature with line feeds after it", signature + kLineFeeds, true, "accepted"},
      {"no room for the decoded text", kLineFeeds, false,
       "İmza okunamadı. Kurulum güvenlik gereği durduruldu."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives outside both callbacks because the first fills it and the second reads it.
    std::string field;
    const auto run = test::run_with_memory_cap(
        [&] {
          // The headroom is computed from the size of the field, so the field must be complete
          // first. 40 MiB of text become about 53 MiB of base64.
          field = test::base64_encode(bytes_of(c.decoded));
          // The decoded text takes three quarters of the field.
          return c.room_for_the_text ? field.size() + 8 * kMebibyte : 8 * kMebibyte;
        },
        [&]() -> std::string {
          const auto verdict =
              check_setup_download(200, setup.size(), digest, field, key.public_key_text(), {});
          return verdict ? "accepted" : verdict.error().text;
        });
    // Holds for the row without room too: running out of memory has to come back as a refusal with
    // its text, not end the run.
    EXPECT_TRUE(run.completed) << run.outcome;
    EXPECT_EQ(run.outcome, c.expected);
  }
}
#endif

}  // namespace
}  // namespace zefora
