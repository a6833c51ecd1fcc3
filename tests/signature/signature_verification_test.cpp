/*
 * Checks the verdict on a downloaded setup against signatures made on the spot with test keys. A
 * fixture holds the keys, the setup bytes and a trusted comment; the tests start from a good
 * signature and change one thing at a time. Unreadable texts must name the text at fault, the key
 * before the signature, whereas a readable signature that does not hold gets one common refusal.
 * The last test calls the verification directly to set the byte count apart from the digest.
 */
#include "signature/signature_verification.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/minisign_signer.hpp"
#include "support/verification_case.hpp"

namespace zefora {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::kInvalidSignatureText;
using test::with_crlf;

// The part before the colon tells which text could not be read, and the part after it is the
// reader's own error text.
const std::string kKeyBadEncoding =
    "Gömülü public key okunamadı: Invalid encoding in minisign data";
const std::string kKeyBadAlgorithm =
    "Gömülü public key okunamadı: This signature algorithm is not supported by this implementation";
const std::string kSignatureBadEncoding = "İmza çözülemedi: Invalid encoding in minisign data";
const std::string kSignatureBadAlgorithm =
    "İmza çözülemedi: This signature algorithm is not supported by this implementation";

using test::expect_verdict;
using test::VerificationCase;

// The first `count` lines of `text`, each with its LF.
std::string first_lines(const std::string& text, int count) {
  std::size_t end = 0;
  // Each round moves `end` just past the next line feed. The text needs at least `count` of them:
  // a search that finds none gives npos, and npos + 1 wraps round to 0.
  for (int i = 0; i < count; ++i)
    end = text.find('\n', end) + 1;
  return text.substr(0, end);
}

// The shifted index keeps the pattern from repeating after 256 bytes: byte 0 is 0, while byte 256
// is 0 ^ 1 = 1.
Bytes setup_bytes() {
  Bytes bytes(100'000);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 8));
  return bytes;
}

// GoogleTest builds a new fixture for each test, so keys are not shared between tests. Members are
// initialised in the order they are declared, so key_ has to stay above public_key_. The refusal
// rows rely on the two calls of make_test_key() giving different keys.
class VerifySetupSignature : public ::testing::Test {
 protected:
  const test::MinisignTestKey key_ = test::make_test_key();
  const test::MinisignTestKey other_key_ = test::make_test_key();
  const Bytes setup_ = setup_bytes();
  const std::string public_key_ = key_.public_key_text();
  const std::string comment_ = "timestamp:1797745264\tfile:ZEFORA_2.4.1_setup.exe\thashed";

  test::MinisignSignatureParts signed_parts(std::string_view comment) const {
    return test::sign_with_test_key(key_, setup_, comment);
  }
  // Signs anew and returns the parts by value, so a caller may change them freely.
  test::MinisignSignatureParts good() const { return signed_parts(comment_); }
};

TEST_F(VerifySetupSignature, AcceptsPrehashedSignaturesOfTheBuiltInKey) {
  Bytes empty;
  std::string five_lines = good().text() + "fifth line\nand more";
  // An empty last field means the setup must be accepted.
  const std::vector<VerificationCase> rows = {
      {"LF line ends", setup_, good().text(), public_key_, ""},
      {"CR LF line ends", setup_, good().text("\r\n"), public_key_, ""},
      {"CR LF key", setup_, good().text(), with_crlf(public_key_), ""},
      {"lines after the fourth", setup_, five_lines, public_key_, ""},
      {"empty trusted comment", setup_, signed_parts("").text(), public_key_, ""},
      {"UTF-8 trusted comment", setup_, signed_parts("sürüm 2.4.1 — İmzalı").text(), public_key_,
       ""},
      {"empty setup file", empty, test::sign_with_test_key(key_, empty, comment_).text(),
       public_key_, ""},
      // The key's own algorithm bytes are not compared with the signature's.
      {"key written as ED", setup_, good().text(), key_.public_key_text('D'), ""},
  };
  for (const auto& row : rows)
    expect_verdict(row);
}

TEST_F(VerifySetupSignature, RefusesEverySignatureThatIsNotExactlyRight) {
  // Changes the parts after signing and does not sign again, so whatever was changed no longer
  // fits the rest.
  auto changed = [this](auto change) {
    auto parts = good();
    change(parts);
    return parts.text();
  };
  // The XORs flip one bit, so the byte is sure to differ from the signed one whatever its value
  // was. First, middle and last byte together with both lengths show that the digest covers the
  // setup from end to end.
  Bytes first_changed = setup_;
  first_changed.front() ^= 0x01;
  Bytes middle_changed = setup_;
  middle_changed[setup_.size() / 2] ^= 0x80;
  Bytes last_changed = setup_;
  last_changed.back() ^= 0x01;
  Bytes one_more = setup_;
  one_more.push_back(0);
  Bytes one_less = setup_;
  one_less.pop_back();

  // Signed by the other key but claiming the built-in key's id: only the
  // Ed25519 check can catch it.
  test::MinisignTestKey impostor = other_key_;
  // The id now matches the built-in key, so the id comparison passes and the refusal has to come
  // from the curve check.
  impostor.key_id = key_.key_id;
  // Signed by the right secret key under another id: the id check catches it.
  test::MinisignTestKey renamed = key_;
  // Flips one bit in the last of the eight id bytes, which a comparison of fewer bytes would miss.
  renamed.key_id[7] ^= 0x01;

  // All rows expect the same text, so a pass does not show which check refused. That is why a row
  // should break as little as it can: a second defect could hide that the intended check is gone.
  const std::vector<VerificationCase> rows = {
      {"legacy signature by the right key", setup_,
       test::sign_with_test_key(key_, setup_, comment_, /*legacy=*/true).text(), public_key_,
       kInvalidSignatureText},
      // A digest signature relabelled as legacy: only the refusal of legacy
      // signatures as such stops it.
      {"prehashed signature labelled legacy", setup_,
       changed([](auto& p) { p.algorithm[1] = 'd'; }), public_key_, kInvalidSignatureText},
      {"another key", setup_, test::sign_with_test_key(other_key_, setup_, comment_).text(),
       public_key_, kInvalidSignatureText},
      {"another key under the built-in key id", setup_,
       test::sign_with_test_key(impostor, setup_, comment_).text(), public_key_,
       kInvalidSignatureText},
      {"the right key under another key id", setup_,
       test::sign_with_test_key(renamed, setup_, comment_).text(), public_key_,
       kInvalidSignatureText},
      {"first setup byte changed", first_changed, good().text(), public_key_,
       kInvalidSignatureText},
      {"middle setup byte changed", middle_changed, good().text(), public_key_,
       kInvalidSignatureText},
      {"last setup byte changed", last_changed, good().text(), public_key_, kInvalidSignatureText},
      {"setup file one byte longer", one_more, good().text(), public_key_, kInvalidSignatureText},
      {"setup file one byte shorter", one_less, good().text(), public_key_, kInvalidSignatureText},
      {"trusted comment changed", setup_, changed([](auto& p) { p.trusted_comment.back() = 'H'; }),
       public_key_, kInvalidSignatureText},
      {"trusted comment emptied", setup_, changed([](auto& p) { p.trusted_comment.clear(); }),
       public_key_, kInvalidSignatureText},
      {"global signature changed", setup_, changed([](auto& p) { p.global_signature[0] ^= 0x01; }),
       public_key_, kInvalidSignatureText},
      {"signature changed", setup_, changed([](auto& p) { p.signature[40] ^= 0x01; }), public_key_,
       kInvalidSignatureText},
      {"global signature of another signature of the same key", setup_,
       changed([this](auto& p) { p.global_signature = signed_parts("other").global_signature; }),
       public_key_, kInvalidSignatureText},
      {"signature over the data instead of its digest", setup_, changed([this](auto& p) {
         // Only the signature is swapped for the legacy one; the algorithm bytes still say "ED",
         // so it is checked against the digest, which it was not made over. The global signature
         // still belongs to the signature that was replaced.
         p.signature = test::sign_with_test_key(key_, setup_, comment_, true).signature;
       }),
       public_key_, kInvalidSignatureText},
  };
  for (const auto& row : rows)
    expect_verdict(row);
}

TEST_F(VerifySetupSignature, NamesWhichTextCannotBeRead) {
  auto changed = [this](auto change) {
    auto parts = good();
    change(parts);
    return parts.text();
  };
  // Used with a good key and with a key that is also marked "Ex". The first blames the signature
  // and the second the key, which shows the order of reading.
  const std::string algorithm_ex = changed([](auto& p) { p.algorithm[1] = 'x'; });
  // A signature text given as the key has a second line of 74 bytes where a key has 42, so it
  // fails on its encoding.
  const std::vector<VerificationCase> rows = {
      {"empty signature text", setup_, "", public_key_, kSignatureBadEncoding},
      {"three lines", setup_, first_lines(good().text(), 3), public_key_, kSignatureBadEncoding},
      {"algorithm Ex", setup_, algorithm_ex, public_key_, kSignatureBadAlgorithm},
      // The key is read first: a broken key is reported even with a broken
      // signature text.
      {"empty key", setup_, "", "", kKeyBadEncoding},
      {"key of one line", setup_, good().text(), "untrusted comment: k\n", kKeyBadEncoding},
      {"key with algorithm Ex", setup_, algorithm_ex, key_.public_key_text('x'), kKeyBadAlgorithm},
      {"signature text as the key", setup_, good().text(), good().text(), kKeyBadEncoding},
  };
  for (const auto& row : rows)
    expect_verdict(row);
}

// A digest that is right for the signed bytes but covers more or fewer bytes
// than the setup has would let unsigned bytes through: it is refused on its
// count alone, which the signature itself cannot catch here.
TEST_F(VerifySetupSignature, DigestOfAnotherCountThanTheSetupHasIsRefused) {
  SetupDigest digest;
  digest.add(setup_);
  // Shows first that this digest, signature and key are accepted with the right count, so the
  // refusals below can come only from the changed size.
  ASSERT_TRUE(
      verify_setup_signature(setup_.size(), digest, good().text(), public_key_).has_value());

  // Sizes of 100,001, 99,999 and 0 against a digest of 100,000 bytes. The zero is written as
  // std::size_t because a braced list in a range-for needs one common type.
  for (const std::uint64_t setup_size : {setup_.size() + 1, setup_.size() - 1, std::size_t{0}}) {
    SCOPED_TRACE("a setup of " + std::to_string(setup_size) + " bytes, a digest of " +
                 std::to_string(digest.size()));
    const auto verdict = verify_setup_signature(setup_size, digest, good().text(), public_key_);
    // Must stop here on an accepted setup, since error() may be read only when there is no value.
    ASSERT_FALSE(verdict.has_value()) << "accepted";
    EXPECT_EQ(verdict.error().text, kInvalidSignatureText);
  }
}

}  // namespace
}  // namespace zefora
