/*
 * Feeds made-up HTTPS responses to the manifest reader and compares one text per response: the
 * failure, or version, link and signature joined by bars. The tests are tables passed to
 * expect_outcomes(), and together they fix the order of judgement: status first, then JSON syntax,
 * then the link, then the signature. A missing version has a fallback instead of a failure.
 */
#include "setup/release_manifest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/printable_bytes.hpp"

namespace zefora {
namespace {

using testing::printable_bytes;

constexpr std::string_view kMissingLink = "Sürüm bilgisinde Windows kurulum bağlantısı yok.";
constexpr std::string_view kMissingSignature =
    "Sürüm bilgisinde imza yok. Güvenlik gereği kurulum durduruldu.";

const std::string kManifest = R"({
  "version": "1.4.2",
  "platforms": {
    "windows-x86_64": {
      "url": "https://guncelleme.zefora.test/indir/ZEFORA_1.4.2_setup.exe",
      "signature": "dW50cnVzdGVkIGNvbW1lbnQ6"
    },
    "linux-x86_64": {"url": "https://guncelleme.zefora.test/indir/zefora.tar.gz"}
  }
})";

HttpsResponse response(std::uint32_t status, std::string_view body) {
  return HttpsResponse{status, std::vector<std::uint8_t>(body.begin(), body.end())};
}

// The failure text, or the three fields joined by '|'.
std::string outcome_text(std::uint32_t status, std::string_view body) {
  const auto info = read_release_manifest(response(status, body));
  if (!info)
    return info.error().text;
  return info->version + "|" + info->setup_url + "|" + info->signature_field;
}

struct ManifestCase {
  std::uint32_t status;
  std::string body;
  std::string expected;
};

// EXPECT lets the later rows run after a mismatch, so one run shows all the failing ones.
void expect_outcomes(const std::vector<ManifestCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(outcome_text(c.status, c.body), c.expected)
        << "status " << c.status << ", body: " << printable_bytes(c.body);
  }
}

// Supplies everything around the members of the windows entry, including version 2.0, which is why
// successful outcomes built from it start with "2.0|".
std::string windows_entry(std::string_view members) {
  return std::string(R"({"version":"2.0","platforms":{"windows-x86_64":{)") + std::string(members) +
         "}}}";
}

TEST(ReadReleaseManifest, StatusOtherThan200FailsBeforeTheBodyIsRead) {
  // The bodies "" and "{" would fail to parse, yet the status text wins. 4294967295 is the largest
  // 32-bit value and must not be printed as a negative number.
  expect_outcomes({
      {404, kManifest,
       "Sürüm bilgisi alınamadı (HTTP 404). İnternet bağlantınızı kontrol edip tekrar deneyin."},
      {0, "",
       "Sürüm bilgisi alınamadı (HTTP 0). İnternet bağlantınızı kontrol edip tekrar deneyin."},
      {201, "{",
       "Sürüm bilgisi alınamadı (HTTP 201). İnternet bağlantınızı kontrol edip tekrar deneyin."},
      {4294967295, kManifest,
       "Sürüm bilgisi alınamadı (HTTP 4294967295). İnternet bağlantınızı kontrol edip tekrar "
       "deneyin."},
  });
}

TEST(ReadReleaseManifest, ReaderFaultsArePlacedIntoTheText) {
  // Columns count bytes from 1 and point at the one at fault: in the trailing comma row the ] is
  // byte 15, and in the last row the q after the backslash is byte 20.
  expect_outcomes({
      {200, "", "Sürüm bilgisi okunamadı: EOF while parsing a value at line 1 column 0"},
      {200, "\xEF\xBB\xBF" + kManifest,
       "Sürüm bilgisi okunamadı: expected value at line 1 column 1"},
      {200, kManifest + "\n{}", "Sürüm bilgisi okunamadı: trailing characters at line 11 column 1"},
      {200, kManifest.substr(0, 40),
       "Sürüm bilgisi okunamadı: EOF while parsing an object at line 3 column 16"},
      // Ignored members must still be well-formed.
      {200, R"({"ignored":[1,],"platforms":{}})",
       "Sürüm bilgisi okunamadı: trailing comma at line 1 column 15"},
      {200, R"({"url":"a","url":"\q"})",
       "Sürüm bilgisi okunamadı: invalid escape at line 1 column 20"},
  });
}

TEST(ReadReleaseManifest, TakesTheThreeFields) {
  expect_outcomes({
      {200, kManifest,
       "1.4.2|https://guncelleme.zefora.test/indir/ZEFORA_1.4.2_setup.exe|"
       "dW50cnVzdGVkIGNvbW1lbnQ6"},
      {200, kManifest + "\r\n \t\n",
       "1.4.2|https://guncelleme.zefora.test/indir/ZEFORA_1.4.2_"
       "setup.exe|dW50cnVzdGVkIGNvbW1lbnQ6"},
      // Empty and non-https texts are taken as they are; later steps judge them.
      {200, windows_entry(R"("url":"","signature":"")"), "2.0||"},
      {200, windows_entry(R"("url":"http://a/b","signature":"x")"), "2.0|http://a/b|x"},
      {200, windows_entry(R"("url":"\u0068ttps:\/\/a\/b","signature":"\"s\"")"),
       "2.0|https://a/b|\"s\""},
      // The last occurrence of a name counts, at every level.
      {200,
       R"({"version":"1","platforms":{"windows-x86_64":{"url":"old","signature":"s1"},)"
       R"("windows-x86_64":{"url":"new","signature":"s2"}},"version":"2"})",
       "2|new|s2"},
      {200, windows_entry(R"("url":1,"signature":"s","url":"u")"), "2.0|u|s"},
  });
}

TEST(ReadReleaseManifest, VersionFallsBackToUnknownAndIsNeverJudged) {
  const std::string entry = R"("platforms":{"windows-x86_64":{"url":"u","signature":"s"}})";
  expect_outcomes({
      {200, "{" + entry + "}", "bilinmiyor|u|s"},
      {200, R"({"version":2,)" + entry + "}", "bilinmiyor|u|s"},
      {200, R"({"version":null,)" + entry + "}", "bilinmiyor|u|s"},
      {200, R"({"version":["1.0"],)" + entry + "}", "bilinmiyor|u|s"},
      {200, R"({"Version":"1.0",)" + entry + "}", "bilinmiyor|u|s"},
      {200, R"({"version":"",)" + entry + "}", "|u|s"},
      {200, R"({"version":" 1.0/..\\x ",)" + entry + "}", " 1.0/..\\x |u|s"},
      {200, R"({"version":"S\u00fcr\u00fcm \ud83d\ude00",)" + entry + "}",
       "Sürüm \xF0\x9F\x98\x80|u|s"},
  });
}

TEST(ReadReleaseManifest, MissingLinkComesBeforeMissingSignature) {
  // Copied because std::string, the type of the expected field, does not convert implicitly from
  // string_view.
  const std::string missing_link(kMissingLink);
  const std::string missing_signature(kMissingSignature);
  // Valid JSON of the wrong shape counts as a missing link, not as unreadable. The last occurrence
  // of a name decides even when its type is wrong: "url":{} after "url":"u" loses the link, and a
  // later false loses the signature.
  expect_outcomes({
      {200, "[]", missing_link},
      {200, R"("1.0")", missing_link},
      {200, "null", missing_link},
      {200, R"({"version":"1.0"})", missing_link},
      {200, R"({"platforms":[{"windows-x86_64":{"url":"u","signature":"s"}}]})", missing_link},
      {200, R"({"platforms":{"Windows-x86_64":{"url":"u","signature":"s"}}})", missing_link},
      {200, R"({"platforms":{"windows-x86":{"url":"u","signature":"s"}}})", missing_link},
      {200, R"({"platforms":{"windows-x86_64":"u"}})", missing_link},
      {200, R"({"url":"u","signature":"s"})", missing_link},
      {200, windows_entry(""), missing_link},
      {200, windows_entry(R"("url":null,"signature":"s")"), missing_link},
      {200, windows_entry(R"("url":["u"],"signature":"s")"), missing_link},
      {200, windows_entry(R"("url":"u","signature":"s","url":{})"), missing_link},
      {200, windows_entry(R"("url":"u")"), missing_signature},
      {200, windows_entry(R"("url":"u","signature":7)"), missing_signature},
      {200, windows_entry(R"("url":"u","Signature":"s")"), missing_signature},
      {200, windows_entry(R"("url":"u","signature":"s","signature":false)"), missing_signature},
  });
}

}  // namespace
}  // namespace zefora
