/*
 * Checks the reading of minisign texts from the bottom up: cutting a text into lines, decoding one
 * line of strict base64, then reading a whole public key or signature text. The inputs are built
 * here from known byte patterns and not by signing, so a refusal comes from the form of the text
 * and never from a failed signature check. Cases sit mostly in tables of rows, and a scoped trace
 * shows the escaped input of a row that fails. Where a text is broken in two ways, the rows also
 * fix which reason is reported.
 */
#include "signature/minisign_text.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/minisign_signer.hpp"

namespace zefora {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Escapes only line feed, carriage return and tab, so the line ends these tests are about stay
// visible in a trace. Other bytes, such as NUL or 0xFF, go through unchanged.
std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text)
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else
      out += c;
  return out;
}

// Bytes 0, 1, 2, ... after the two algorithm bytes, `size` bytes in all.
Bytes record(char first, char second, std::size_t size) {
  Bytes bytes = {static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(second)};
  // Byte i is i * 7 modulo 256: index 2 holds 14 and index 37 holds 3 (259 - 256). As 7 is odd, no
  // value repeats within 256 bytes, so a field cut out at the wrong offset cannot compare equal.
  for (std::size_t i = 2; i < size; ++i)
    bytes.push_back(static_cast<std::uint8_t>(i * 7));
  return bytes;
}

std::string b64(const Bytes& bytes) {
  return test::base64_encode(bytes);
}

TEST(MinisignLines, EndAtLineFeedAndLoseOneCarriageReturn) {
  constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();
  struct Case {
    std::string text;
    std::size_t limit;
    // These views point at string literals, which live as long as the program, so copying the rows
    // into the vector leaves them valid.
    std::vector<std::string_view> lines;
  };
  // The limit counts lines from the front: with five lines and a limit of 4, "e" is left out. It
  // is an upper bound and no demand, as "a\nb" with a limit of 4 gives just two lines.
  const std::vector<Case> rows = {
      {"", kAll, {}},
      {"a", kAll, {"a"}},
      {"a\n", kAll, {"a"}},
      {"a\nb", kAll, {"a", "b"}},
      {"a\r\nb\r\n", kAll, {"a", "b"}},
      {"a\r\r\n", kAll, {"a\r"}},    // only the CR directly before LF goes
      {"a\rb\n", kAll, {"a\rb"}},    // a CR elsewhere stays
      {"\n\n", kAll, {"", ""}},      // empty lines ended by LF count
      {"a\n\r", kAll, {"a", "\r"}},  // a non-empty last piece counts
      {"a\r", kAll, {"a\r"}},        // no LF: the CR stays
      // Only as many lines as asked for.
      {"a\nb\nc\nd\ne\n", 4, {"a", "b", "c", "d"}},
      {"a\r\nb\r\nc", 2, {"a", "b"}},
      {"\n\n\n\n\n\n", 4, {"", "", "", ""}},
      {"a\nb", 4, {"a", "b"}},
      {"a\nb", 0, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("text \"" + printable(row.text) + "\", limit " + std::to_string(row.limit));
    EXPECT_EQ(minisign_lines(row.text, row.limit), row.lines);
  }
}

TEST(DecodeStrictBase64, AcceptsOnlyCanonicalPaddedText) {
  struct Case {
    std::string text;
    // No value means refused. That differs from an empty Bytes, which is the valid result for the
    // empty text.
    std::optional<Bytes> bytes;
  };
  // The leftover bits in numbers: Q is 16 (010000) and R is 17 (010001), so "QR==" gives the byte
  // 01000001, 'A', and leaves 0001 over. Those bits are not zero, so it is refused, while "QQ=="
  // leaves 0000 and is the one spelling of 'A'. The row with a NUL passes its length of 4, since a
  // plain literal would end at the NUL.
  const std::vector<Case> rows = {
      {"", Bytes{}},
      {"QUJD", Bytes{'A', 'B', 'C'}},
      {"QUI=", Bytes{'A', 'B'}},
      {"QQ==", Bytes{'A'}},
      {"+/+/", Bytes{0xFB, 0xFF, 0xBF}},
      {"QUJDQQ==", Bytes{'A', 'B', 'C', 'A'}},
      // Groups must be whole and padded.
      {"QQ", std::nullopt},
      {"QQ=", std::nullopt},
      {"QUJDQQ", std::nullopt},
      {"Q===", std::nullopt},
      {"====", std::nullopt},
      // '=' only closes the last group.
      {"QU=D", std::nullopt},
      {"=QUJ", std::nullopt},
      {"QQ==QUJD", std::nullopt},
      {"QUJD====", std::nullopt},
      // Leftover bits of the last group must be zero.
      {"QR==", std::nullopt},
      {"QUJ=", std::nullopt},
      // No blanks, line ends or other alphabets.
      {"QUJD ", std::nullopt},
      {" QUJ", std::nullopt},
      {"QU\tJ", std::nullopt},
      {"QUJ\r", std::nullopt},
      {"QUJD\n", std::nullopt},
      {"QUJ-", std::nullopt},
      {"QUJ_", std::nullopt},
      {std::string("QU\0J", 4), std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("text \"" + printable(row.text) + "\"");
    EXPECT_EQ(decode_strict_base64(row.text), row.bytes);
  }
}

TEST(ReadPublicKey, TakesAlgorithmKeyIdAndKeyFromLineTwo) {
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key; the slices at 2 and 10
  // below follow from that.
  const Bytes raw = record('E', 'd', 42);
  for (const std::string& text :
       {"untrusted comment: minisign public key 01\n" + b64(raw) + "\n",
        "untrusted comment: x\r\n" + b64(raw) + "\r\n",  // CR LF
        "\n" + b64(raw),                                 // empty comment, no last LF
        "c\n" + b64(raw) + "\nnot base64 at all\n"}) {   // later lines are not read
    SCOPED_TRACE("key \"" + printable(text) + "\"");
    const auto key = read_public_key(text);
    // Stops the test before the dereferences below, which need a value.
    ASSERT_TRUE(key.has_value());
    // The field is copied into a Bytes so that both sides of the comparison have the same type and
    // a difference is printed byte by byte.
    EXPECT_EQ(Bytes(key->algorithm.begin(), key->algorithm.end()),
              Bytes(raw.begin(), raw.begin() + 2));
    EXPECT_EQ(Bytes(key->key_id.begin(), key->key_id.end()),
              Bytes(raw.begin() + 2, raw.begin() + 10));
    EXPECT_EQ(Bytes(key->key.begin(), key->key.end()), Bytes(raw.begin() + 10, raw.end()));
  }
}

TEST(ReadPublicKey, RefusesWithTheFirstReasonFound) {
  struct Case {
    std::string text;
    std::optional<VerifierError> error;  // nothing: readable
  };
  const std::string comment = "untrusted comment: k\n";
  // The lengths 41 and 43 enclose the one accepted, 42, and are valid base64, so only the count of
  // decoded bytes is wrong. A key marked "ED" is as readable as one marked "Ed"; the case of both
  // letters and their order matter.
  const std::vector<Case> rows = {
      {"", VerifierError::kBadEncoding},
      {comment, VerifierError::kBadEncoding},
      {b64(record('E', 'd', 42)) + "\n", VerifierError::kBadEncoding},  // key on line 1
      {comment + b64(record('E', 'd', 41)) + "\n", VerifierError::kBadEncoding},
      {comment + b64(record('E', 'd', 43)) + "\n", VerifierError::kBadEncoding},
      {comment + b64(record('E', 'd', 42)) + " \n", VerifierError::kBadEncoding},
      {comment + b64(record('E', 'D', 42)) + "\n", std::nullopt},
      {comment + b64(record('E', 'x', 42)) + "\n", VerifierError::kBadAlgorithm},
      {comment + b64(record('e', 'd', 42)) + "\n", VerifierError::kBadAlgorithm},
      {comment + b64(record('d', 'E', 42)) + "\n", VerifierError::kBadAlgorithm},
      // Broken both ways: the encoding is reported.
      {comment + b64(record('E', 'x', 41)) + "\n", VerifierError::kBadEncoding},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("key \"" + printable(row.text) + "\"");
    const auto key = read_public_key(row.text);
    if (row.error) {
      ASSERT_FALSE(key.has_value());
      // Errors are compared through their texts so that a failing row prints words. This tells the
      // two reasons apart only as long as their texts differ, which the last test of this file
      // pins.
      EXPECT_EQ(verifier_error_text(key.error()), verifier_error_text(*row.error));
    } else {
      EXPECT_TRUE(key.has_value());
    }
  }
}

// A well-formed signature text held as its four parts. Tests change one part and then call text(),
// which encodes anew, so a part of the wrong length still ends up as valid base64.
struct SignatureLines {
  std::string untrusted = "untrusted comment: signature from minisign secret key";
  // 2 algorithm bytes, 8 of key id and 64 of signature. 74 leaves two bytes for the last base64
  // group, so this line closes with exactly one '=', which the unpadded case below relies on.
  Bytes signature = record('E', 'D', 74);
  std::string trusted = "trusted comment: timestamp:1797745264\tfile:setup.exe\thashed";
  // The global signature has no algorithm bytes: 'G' and 'S' are simply the first two of its 64
  // bytes and are compared with the rest.
  Bytes global = record('G', 'S', 64);

  // Puts `end` after the fourth line too, so a text without a last line end has to be made by
  // cutting it off.
  std::string text(std::string_view end = "\n") const {
    return untrusted + std::string(end) + b64(signature) + std::string(end) + trusted +
           std::string(end) + b64(global) + std::string(end);
  }
};

TEST(ReadSignatureText, SplitsTheFourLinesIntoTheRecord) {
  const SignatureLines lines;
  const auto with_legacy = [] {
    SignatureLines legacy;
    legacy.signature = record('E', 'd', 74);
    return legacy;
  }();
  struct Case {
    std::string text;
    // Points at one of the two locals above, which outlive the rows; the expected fields are taken
    // from there.
    const SignatureLines* source;
    bool prehashed;
  };
  const std::vector<Case> rows = {
      {lines.text(), &lines, true},
      {lines.text("\r\n"), &lines, true},
      {lines.text() + "fifth line\n\x01\xFF garbage", &lines, true},
      {lines.text().substr(0, lines.text().size() - 1), &lines, true},  // no last LF
      {with_legacy.text(), &with_legacy, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("signature \"" + printable(row.text) + "\"");
    const auto signature = read_signature_text(row.text);
    ASSERT_TRUE(signature.has_value());
    const auto& source = *row.source;
    // The untrusted comment is kept as the whole first line, its prefix included, while the
    // trusted comment below comes back without "trusted comment: ".
    EXPECT_EQ(signature->untrusted_comment, source.untrusted);
    EXPECT_EQ(Bytes(signature->algorithm.begin(), signature->algorithm.end()),
              Bytes(source.signature.begin(), source.signature.begin() + 2));
    EXPECT_EQ(Bytes(signature->key_id.begin(), signature->key_id.end()),
              Bytes(source.signature.begin() + 2, source.signature.begin() + 10));
    EXPECT_EQ(Bytes(signature->signature.begin(), signature->signature.end()),
              Bytes(source.signature.begin() + 10, source.signature.end()));
    EXPECT_EQ(signature->trusted_comment, "timestamp:1797745264\tfile:setup.exe\thashed");
    EXPECT_EQ(Bytes(signature->global_signature.begin(), signature->global_signature.end()),
              source.global);
    // "ED" marks a signature over a digest and "Ed" a legacy one over the data. Both can be read
    // here; refusing legacy ones is left to the verification.
    EXPECT_EQ(signature->prehashed, row.prehashed);
  }
}

TEST(ReadSignatureText, ChecksTheEncodingBeforeTheAlgorithm) {
  struct Case {
    std::string name;
    std::string text;
    std::optional<VerifierError> error;
  };
  // Applies one change to a fresh well-formed text, so rows cannot affect each other.
  const auto changed = [](auto change) {
    SignatureLines lines;
    change(lines);
    return lines.text();
  };
  const std::string well_formed_line_two = SignatureLines{}.text();
  const std::size_t line_two_start = well_formed_line_two.find('\n') + 1;
  // Index of the line feed that ends line two, so the character before it is the closing '='.
  const std::size_t line_two_end = well_formed_line_two.find('\n', line_two_start);
  std::string unpadded = well_formed_line_two;
  unpadded.erase(line_two_end - 1, 1);  // the closing '='
  std::string blank_inside = well_formed_line_two;
  blank_inside.insert(line_two_start + 10, " ");

  // Four empty lines are enough lines, but line two then decodes to zero bytes instead of 74. The
  // rows with 73, 75, 63 and 65 bytes are valid base64 and fail on length alone.
  const std::vector<Case> rows = {
      {"empty text", "", VerifierError::kBadEncoding},
      {"three lines", "a\n" + b64(record('E', 'D', 74)) + "\ntrusted comment: \n",
       VerifierError::kBadEncoding},
      {"only line ends", "\n\n\n\n", VerifierError::kBadEncoding},
      {"line 2 without its padding", unpadded, VerifierError::kBadEncoding},
      {"line 2 with a blank", blank_inside, VerifierError::kBadEncoding},
      {"line 2 of 73 bytes", changed([](auto& l) { l.signature.pop_back(); }),
       VerifierError::kBadEncoding},
      {"line 2 of 75 bytes", changed([](auto& l) { l.signature.push_back(0); }),
       VerifierError::kBadEncoding},
      {"line 4 of 63 bytes", changed([](auto& l) { l.global.pop_back(); }),
       VerifierError::kBadEncoding},
      {"line 4 of 65 bytes", changed([](auto& l) { l.global.push_back(0); }),
       VerifierError::kBadEncoding},
      {"capital T", changed([](auto& l) { l.trusted = "Trusted comment: x"; }),
       VerifierError::kBadEncoding},
      {"no blank after the colon", changed([](auto& l) { l.trusted = "trusted comment:x"; }),
       VerifierError::kBadEncoding},
      {"empty line 3", changed([](auto& l) { l.trusted = ""; }), VerifierError::kBadEncoding},
      {"empty trusted comment", changed([](auto& l) { l.trusted = "trusted comment: "; }),
       std::nullopt},
      {"empty untrusted comment", changed([](auto& l) { l.untrusted = ""; }), std::nullopt},
      {"algorithm Ex", changed([](auto& l) { l.signature[1] = 'x'; }),
       VerifierError::kBadAlgorithm},
      {"algorithm ED with a lower-case e", changed([](auto& l) { l.signature[0] = 'e'; }),
       VerifierError::kBadAlgorithm},
      {"algorithm Ex and capital T", changed([](auto& l) {
         // The algorithm on line two is wrong as well, yet the fault on the later line three is
         // the one reported: the algorithm is judged only after the encoding of all four lines.
         l.signature[1] = 'x';
         l.trusted = "Trusted comment: x";
       }),
       VerifierError::kBadEncoding},
      {"algorithm Ex and a short line 4", changed([](auto& l) {
         // Same order with the fault on line four, the last one read.
         l.signature[1] = 'x';
         l.global.pop_back();
       }),
       VerifierError::kBadEncoding},
      {"algorithm Ex and 75 bytes", changed([](auto& l) {
         // Here both faults sit on line two, and its length counts before its algorithm bytes.
         l.signature[1] = 'x';
         l.signature.push_back(0);
       }),
       VerifierError::kBadEncoding},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name + ": \"" + printable(row.text) + "\"");
    const auto signature = read_signature_text(row.text);
    if (row.error) {
      ASSERT_FALSE(signature.has_value());
      EXPECT_EQ(verifier_error_text(signature.error()), verifier_error_text(*row.error));
    } else {
      EXPECT_TRUE(signature.has_value());
    }
  }
}

// Callers append these texts to messages of their own, so a change here also changes the messages
// of a failed setup check.
TEST(VerifierErrorText, NamesEachReason) {
  EXPECT_EQ(verifier_error_text(VerifierError::kBadEncoding), "Invalid encoding in minisign data");
  EXPECT_EQ(verifier_error_text(VerifierError::kBadAlgorithm),
            "This signature algorithm is not supported by this implementation");
}

}  // namespace
}  // namespace zefora
