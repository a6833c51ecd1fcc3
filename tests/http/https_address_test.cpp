#include "http/https_address.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zefora {
namespace {

struct AcceptedCase {
  std::string url;
  HttpsAddress expected;
};

void PrintTo(const AcceptedCase& c, std::ostream* os) {
  *os << c.url;
}

class ParseHttpsAddressAccepts : public testing::TestWithParam<AcceptedCase> {};

TEST_P(ParseHttpsAddressAccepts, SplitsLiterally) {
  const auto result = parse_https_address(GetParam().url);
  ASSERT_TRUE(result.has_value()) << result.error().text;
  EXPECT_EQ(result->host, GetParam().expected.host);
  EXPECT_EQ(result->port, GetParam().expected.port);
  EXPECT_EQ(result->path, GetParam().expected.path);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseHttpsAddressAccepts,
    testing::Values(
        AcceptedCase{"https://server", {"server", 443, "/"}},
        AcceptedCase{"https://server/surum/latest.json", {"server", 443, "/surum/latest.json"}},
        AcceptedCase{"https://server:444/a/b?x=1#top", {"server", 444, "/a/b?x=1#top"}},
        AcceptedCase{"https://server:0443/", {"server", 443, "/"}},
        AcceptedCase{"https://server:0/", {"server", 0, "/"}},
        AcceptedCase{"https://server:65535/", {"server", 65535, "/"}},
        AcceptedCase{"https://server:/a", {"server:", 443, "/a"}},
        AcceptedCase{"https://server:x1/a", {"server:x1", 443, "/a"}},
        AcceptedCase{"https://server?x=1", {"server?x=1", 443, "/"}},
        AcceptedCase{"https://[2001:db8::1]/a", {"[2001:db8::1]", 443, "/a"}},
        AcceptedCase{"https://[2001:db8::1]:444/a", {"[2001:db8::1]", 444, "/a"}},
        AcceptedCase{"https://:444/a", {"", 444, "/a"}},
        AcceptedCase{"https://:444", {"", 444, "/"}},
        // Many leading zeros are still a small value.
        AcceptedCase{"https://server:000000000000000000000000000444/", {"server", 444, "/"}},
        // Nothing after the first "/" is looked at: colons, slashes, escapes.
        AcceptedCase{"https://server/a:99999//b%2F", {"server", 443, "/a:99999//b%2F"}},
        // A sign, a space or a fragment after the colon is no port.
        AcceptedCase{"https://server:+444/", {"server:+444", 443, "/"}},
        AcceptedCase{"https://server: 444/", {"server: 444", 443, "/"}},
        AcceptedCase{"https://server:444#x/", {"server:444#x", 443, "/"}},
        // Only the last colon counts.
        AcceptedCase{"https://a:1:2/", {"a:1", 2, "/"}},
        // User information stays part of the host.
        AcceptedCase{"https://user:secret@server:444/", {"user:secret@server", 444, "/"}},
        AcceptedCase{"https://user@server/", {"user@server", 443, "/"}},
        // Case and non-ASCII characters pass through unchanged.
        AcceptedCase{"https://SeRvEr.Örnek.tr:8443/Şu/ğ", {"SeRvEr.Örnek.tr", 8443, "/Şu/ğ"}}));

struct RejectedCase {
  std::string url;
  std::string expected_text;
};

void PrintTo(const RejectedCase& c, std::ostream* os) {
  *os << c.url;
}

class ParseHttpsAddressRejects : public testing::TestWithParam<RejectedCase> {};

TEST_P(ParseHttpsAddressRejects, WithTheExactText) {
  const auto result = parse_https_address(GetParam().url);
  ASSERT_FALSE(result.has_value()) << result->host;
  EXPECT_EQ(result.error().text, GetParam().expected_text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseHttpsAddressRejects,
    testing::Values(
        RejectedCase{"", "Yalnızca https adresleri destekleniyor: "},
        RejectedCase{"https:/", "Yalnızca https adresleri destekleniyor: https:/"},
        RejectedCase{"HTTPS://server/", "Yalnızca https adresleri destekleniyor: HTTPS://server/"},
        RejectedCase{"Https://server/", "Yalnızca https adresleri destekleniyor: Https://server/"},
        RejectedCase{"http://server/", "Yalnızca https adresleri destekleniyor: http://server/"},
        RejectedCase{" https://server/",
                     "Yalnızca https adresleri destekleniyor:  https://server/"},
        RejectedCase{"ftp://server/", "Yalnızca https adresleri destekleniyor: ftp://server/"},
        RejectedCase{"https:\\\\server/",
                     "Yalnızca https adresleri destekleniyor: https:\\\\server/"},
        RejectedCase{"https://", "Adres okunamadı: https://"},
        RejectedCase{"https:///", "Adres okunamadı: https:///"},
        RejectedCase{"https:///surum/latest.json", "Adres okunamadı: https:///surum/latest.json"},
        RejectedCase{"https://server:65536/", "Geçersiz port"},
        RejectedCase{"https://server:99999/", "Geçersiz port"},
        RejectedCase{"https://server:99999", "Geçersiz port"},
        RejectedCase{"https://:65536", "Geçersiz port"},
        // Far beyond 32 bits: the overflow check must catch it, not wrap.
        RejectedCase{"https://server:18446744073709551617/", "Geçersiz port"},
        RejectedCase{"https://server:4294967296443/", "Geçersiz port"}));

// The placeholder holds the URL byte for byte, even bytes that are not UTF-8
// and NUL characters inside it.
TEST(ParseHttpsAddress, RejectionKeepsTheUrlBytesExactly) {
  const std::string url("http://a\0b\xff/\xc3", 13);
  const auto result = parse_https_address(url);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, "Yalnızca https adresleri destekleniyor: " + url);
}

}  // namespace
}  // namespace zefora
