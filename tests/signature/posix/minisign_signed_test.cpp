// Signatures made by the real minisign tool, checked by our verifier.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "signature/signature_field.hpp"
#include "signature/signature_verification.hpp"
#include "support/minisign_signer.hpp"
#include "support/minisign_tool.hpp"
#include "support/verification_case.hpp"

namespace zefora {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::kInvalidSignatureText;
using test::with_crlf;

Bytes setup_bytes(std::size_t size) {
  Bytes bytes(size);
  // The product alone repeats every 256 bytes; i >> 9 makes neighbouring 512-byte stretches
  // differ.
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>((i * 197) ^ (i >> 9));
  return bytes;
}

// One workspace for the suite: two key pairs and the signatures the tool
// made of one setup file.
struct ToolSigned {
  explicit ToolSigned(test::MinisignWorkspace folder) : workspace(std::move(folder)) {}

  test::MinisignWorkspace workspace;
  // The same bytes go to setup_file: the tool signs the file, our verifier reads this vector.
  Bytes setup = setup_bytes(300'000);
  std::filesystem::path setup_file;
  test::MinisignKeyFiles key;
  test::MinisignKeyFiles other_key;
  std::string prehashed;
  std::string prehashed_utf8_comment;
  // The older form signs the bytes themselves instead of their BLAKE2b digest.
  std::string legacy;
  std::string by_other_key;
};

// Runs the tool for everything the suite needs; a failed step gives its error in place of a
// half-filled record.
std::expected<std::unique_ptr<ToolSigned>, std::string> sign_with_tool() {
  auto workspace = test::MinisignWorkspace::create();
  if (!workspace)
    return std::unexpected(workspace.error());
  auto made = std::make_unique<ToolSigned>(std::move(*workspace));
  auto& s = *made;
  const auto file = s.workspace.write_file("ZEFORA_2.4.1_setup.exe", s.setup);
  if (!file)
    return std::unexpected(file.error());
  s.setup_file = *file;
  auto key = s.workspace.make_key_pair("zefora");
  auto other = s.workspace.make_key_pair("other");
  if (!key)
    return std::unexpected(key.error());
  if (!other)
    return std::unexpected(other.error());
  s.key = *key;
  s.other_key = *other;
  // All four signatures are over the same file, so they differ only in key, comment and form.
  const auto sign = [&](const test::MinisignKeyFiles& by, std::string_view comment,
                        bool legacy) -> std::expected<std::string, std::string> {
    return s.workspace.sign_file(by, s.setup_file, comment, legacy);
  };
  const auto prehashed = sign(s.key, "timestamp:1797745264\tfile:ZEFORA_2.4.1_setup.exe", false);
  const auto utf8 = sign(s.key, "sürüm 2.4.1 — İmzalı", false);
  const auto legacy = sign(s.key, "legacy", true);
  const auto by_other = sign(s.other_key, "other key", false);
  // The four calls have all run by now; of several failures the first in this order is reported,
  // and no result is dereferenced before this check.
  for (const auto* signed_text : {&prehashed, &utf8, &legacy, &by_other})
    if (!*signed_text)
      return std::unexpected(signed_text->error());
  s.prehashed = *prehashed;
  s.prehashed_utf8_comment = *utf8;
  s.legacy = *legacy;
  s.by_other_key = *by_other;
  return made;
}

// Key making and signing run once for the suite, and the tests share the outcome.
class MinisignSigned : public ::testing::Test {
 protected:
  // Keeps a failure as text instead of asserting, so that SetUp can report it in each test.
  static void SetUpTestSuite() {
    auto made = sign_with_tool();
    if (made)
      signed_ = std::move(*made);
    else
      error_ = made.error();
  }
  // Lets go of the workspace when the suite ends instead of at program exit.
  static void TearDownTestSuite() { signed_.reset(); }

  // A fatal failure here keeps the test body from running, so the bodies may dereference signed_
  // unchecked.
  void SetUp() override { ASSERT_TRUE(signed_) << "minisign tool: " << error_; }

  static std::unique_ptr<ToolSigned> signed_;
  static std::string error_;
};

std::unique_ptr<ToolSigned> MinisignSigned::signed_;
std::string MinisignSigned::error_;

using test::expect_verdict;
using test::VerificationCase;

// Edits the parts of a signature text and joins them again, so a row can change one field without
// counting positions in the text. change is a plain function pointer, so the lambdas passed in
// cannot capture.
std::string tampered(std::string_view text, void (*change)(test::MinisignSignatureParts&)) {
  auto parts = test::split_signature_text(text);
  if (!parts)
    return "minisign wrote a signature text that does not split:\n" + std::string(text);
  change(*parts);
  return parts->text();
}

TEST_F(MinisignSigned, OnlyPrehashedSignaturesOfTheRightKeyOverTheExactBytesPass) {
  const auto& s = *signed_;
  Bytes altered = s.setup;
  // Flips one bit of byte 100000; the size stays the same, so only the content can give it away.
  altered[altered.size() / 3] ^= 0x04;
  // An empty last field expects acceptance. The legacy row and the row by another key carry
  // genuine signatures of the tool and still have to fail. Neither signature covers the untrusted
  // comment, so changing it passes, while in the trusted one a single bit, 't' 0x74 to 'u' 0x75,
  // is enough to fail.
  const std::vector<VerificationCase> rows = {
      {"prehashed by the right key", s.setup, s.prehashed, s.key.public_key_text, ""},
      {"UTF-8 trusted comment", s.setup, s.prehashed_utf8_comment, s.key.public_key_text, ""},
      {"CR LF signature text", s.setup, with_crlf(s.prehashed), s.key.public_key_text, ""},
      {"CR LF key text", s.setup, s.prehashed, with_crlf(s.key.public_key_text), ""},
      {"legacy (-l) by the right key", s.setup, s.legacy, s.key.public_key_text,
       kInvalidSignatureText},
      {"prehashed by another key", s.setup, s.by_other_key, s.key.public_key_text,
       kInvalidSignatureText},
      {"one setup byte changed", altered, s.prehashed, s.key.public_key_text,
       kInvalidSignatureText},
      {"trusted comment changed", s.setup,
       tampered(s.prehashed, [](auto& p) { p.trusted_comment[0] ^= 0x01; }), s.key.public_key_text,
       kInvalidSignatureText},
      {"global signature changed", s.setup,
       tampered(s.prehashed, [](auto& p) { p.global_signature[63] ^= 0x01; }),
       s.key.public_key_text, kInvalidSignatureText},
      {"untrusted comment changed", s.setup,
       tampered(s.prehashed, [](auto& p) { p.untrusted_comment = "anything at all"; }),
       s.key.public_key_text, ""},
  };
  for (const auto& row : rows)
    expect_verdict(row);
}

TEST_F(MinisignSigned, EmptyTrustedCommentIsValidForTheToolAndForUs) {
  // The tool replaces an empty -t by its own comment, so this signature is
  // made in memory and the tool confirms that it is a valid one.
  const auto key = test::make_test_key();
  // Both calls stand inside this one expression, so even a text returned by value lives until
  // write_file is done.
  const auto key_file = signed_->workspace.write_file(
      "in-memory.pub", {reinterpret_cast<const std::uint8_t*>(key.public_key_text().data()),
                        key.public_key_text().size()});
  ASSERT_TRUE(key_file) << key_file.error();
  const std::string text = test::sign_with_test_key(key, signed_->setup, "").text();
  // Guards the premise: the line must end right after the blank that follows the colon, or the
  // tool would confirm some other case.
  ASSERT_NE(text.find("\ntrusted comment: \n"), std::string::npos) << text;

  // An error means that the tool gave no verdict; the verdict itself is *tool. setup_file holds
  // the bytes of setup, so both verifiers judge the same content.
  const auto tool = signed_->workspace.tool_accepts(*key_file, signed_->setup_file, text);
  ASSERT_TRUE(tool) << tool.error();
  EXPECT_TRUE(*tool) << "minisign -V refused:\n" << text;
  expect_verdict({"empty trusted comment", signed_->setup, text, key.public_key_text(), ""});
}

TEST_F(MinisignSigned, ManifestFieldOfAToolSignatureDecodesAndVerifies) {
  // The path the setup takes: the .minisig text, base64 in the manifest
  // (wrapped at 64 columns, with CR LF), decoded, then verified.
  const auto& s = *signed_;
  const std::string encoded = test::base64_encode(
      {reinterpret_cast<const std::uint8_t*>(s.prehashed.data()), s.prehashed.size()});
  std::string field;
  // substr shortens the last piece by itself, and that piece gets its CR LF too.
  for (std::size_t i = 0; i < encoded.size(); i += 64)
    field += encoded.substr(i, 64) + "\r\n";
  const auto text = decode_signature_field(field);
  ASSERT_TRUE(text) << text.error().text;
  // Compared on its own, since verification would not notice a change in the untrusted comment.
  EXPECT_EQ(*text, s.prehashed);
  expect_verdict({"decoded field", s.setup, *text, s.key.public_key_text, ""});
}

}  // namespace
}  // namespace zefora
