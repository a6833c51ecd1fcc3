#include "signature/signature_field.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/minisign_signer.hpp"

namespace zefora {
namespace {

const std::string kNotBase64 = "İmza okunamadı (base64 değil). Kurulum güvenlik gereği durduruldu.";
const std::string kNotUtf8 = "İmza okunamadı. Kurulum güvenlik gereği durduruldu.";

// Control and non-ASCII bytes as \xNN, so a failing row shows its input.
std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

struct FieldCase {
  std::string field;
  std::string decoded;  // expected text when `failure` is empty
  std::string failure;
};

void expect_decodes_as(const FieldCase& row) {
  SCOPED_TRACE("field \"" + printable(row.field) + "\"");
  const auto result = decode_signature_field(row.field);
  if (row.failure.empty()) {
    ASSERT_TRUE(result.has_value()) << result.error().text;
    EXPECT_EQ(printable(*result), printable(row.decoded));
  } else {
    ASSERT_FALSE(result.has_value()) << "decoded to \"" << printable(*result) << "\"";
    EXPECT_EQ(result.error().text, row.failure);
  }
}

TEST(DecodeSignatureField, SkipsBlanksLineBreaksAndPaddingAnywhere) {
  const std::vector<FieldCase> rows = {
      {"", "", ""},
      {"QQ==", "A", ""},
      {"QQ", "A", ""},
      {"QR==", "A", ""},  // the four dropped bits are not examined
      {"Q", "", ""},      // six bits never make a byte
      {"QUJDREVGQ", "ABCDEF", ""},
      {"QUJD\nREVG", "ABCDEF", ""},
      {"QUJD REVG", "ABCDEF", ""},
      {"QUJD\r\nREVG\r\n", "ABCDEF", ""},
      {"QU=JD", "ABC", ""},  // '=' is no end marker
      {"==Q=U=J=D==", "ABC", ""},
      {" \r\n=", "", ""},
      {"QUJD====REVG", "ABCDEF", ""},
  };
  for (const auto& row : rows)
    expect_decodes_as(row);
}

TEST(DecodeSignatureField, RefusesEveryOtherByte) {
  const std::vector<FieldCase> rows = {
      {"QUJD\tREVG", "", kNotBase64},
      {"QUJD-REVG", "", kNotBase64},
      {"QUJD_REVG", "", kNotBase64},
      {std::string("QU\0JD", 5), "", kNotBase64},
      {"QUJD\vREVG", "", kNotBase64},
      {"QUJD\fREVG", "", kNotBase64},
      {"QUJDç", "", kNotBase64},  // non-ASCII input bytes
      {"QUJD\xFF", "", kNotBase64},
      {"QUJD.", "", kNotBase64},
      // The character check comes first: it stops decoding before the
      // undecodable bytes are looked at.
      {"//4=\t", "", kNotBase64},
  };
  for (const auto& row : rows)
    expect_decodes_as(row);
}

TEST(DecodeSignatureField, DecodedBytesMustBeUtf8) {
  const std::vector<FieldCase> rows = {
      {"xLA=", "İ", ""},
      {"77+/", "\xEF\xBF\xBF", ""},          // U+FFFF
      {"8J+YgA==", "\xF0\x9F\x98\x80", ""},  // above U+FFFF
      {"9I+/vw==", "\xF4\x8F\xBF\xBF", ""},  // U+10FFFF, the last one
      {"//4=", "", kNotUtf8},                // 0xFF 0xFE
      {"gA==", "", kNotUtf8},                // lone continuation byte
      {"wIA=", "", kNotUtf8},                // overlong NUL
      {"4J+/", "", kNotUtf8},                // overlong three-byte form
      {"7aCA", "", kNotUtf8},                // surrogate U+D800
      {"9JCAgA==", "", kNotUtf8},            // above U+10FFFF
      {"4oI=", "", kNotUtf8},                // cut-off sequence
      {"QUJDww==", "", kNotUtf8},            // cut off at the very end
  };
  for (const auto& row : rows)
    expect_decodes_as(row);
}

TEST(DecodeSignatureField, GivesBackLongSignatureTextsByteForByte) {
  // A realistic signature text with CR LF line ends, wrapped at 76 columns
  // the way base64 tools write it: it must come back unchanged, CRs included.
  std::string text =
      "untrusted comment: signature from minisign secret key\r\n"
      "RUTh5gU2I4soHbYTBup7hgWQI/ttGQfdV+PNt6XYvy8pKs7d58pH+9Z3MW9rjesCeI/Nmemzz6GUkeYhj8pWMFR7cF"
      "n3IgG/ggE=\r\n"
      "trusted comment: timestamp:1797745264\tfile:zefora_setup.exe\thashed\r\n"
      "FziuhT9+9GTnVzXX7Ch5fcIxuPNDf09u1UdMiypGDMu9G31RzW8j7sRRP9cWsDwrXo0Efj5buX44PpEOohteCg=="
      "\r\n";
  for (int i = 0; i < 3; ++i)
    text += text;  // long enough for many accumulator turns
  const std::string encoded =
      test::base64_encode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  std::string wrapped;
  for (std::size_t i = 0; i < encoded.size(); i += 76)
    wrapped += encoded.substr(i, 76) + "\n";
  expect_decodes_as({wrapped, text, ""});
  expect_decodes_as({encoded, text, ""});
}

}  // namespace
}  // namespace zefora
