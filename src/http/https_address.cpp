/*
 * Cuts an https URL by plain text searches: the prefix goes first, the first slash starts the
 * path, and the authority's last colon may start a port.
 */
#include "http/https_address.hpp"

#include "common/text_template.hpp"

namespace zefora {

namespace {
constexpr std::string_view kPrefix = "https://";

bool all_digits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9')
      return false;
  return !text.empty();
}
}  // namespace

Outcome<HttpsAddress> parse_https_address(std::string_view url) {
  if (!url.starts_with(kPrefix))
    return fail(fill_template("Yalnızca https adresleri destekleniyor: {}", {url}));
  const std::string_view rest = url.substr(kPrefix.size());

  const std::size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? "/" : rest.substr(slash);

  if (authority.empty())
    return fail(fill_template("Adres okunamadı: {}", {url}));

  HttpsAddress address{std::string(authority), 443, std::string(path)};
  const std::size_t colon = authority.rfind(':');
  // A tail that is empty or not all digits stays in the host with port 443: "a:" gives host "a:",
  // and "[::1]" stays whole.
  if (colon != std::string_view::npos && all_digits(authority.substr(colon + 1))) {
    std::uint32_t port = 0;
    for (char c : authority.substr(colon + 1)) {
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      // Tested after every digit, so port never exceeds 655359 and cannot wrap, however many
      // digits follow.
      if (port > 65535)
        return fail("Geçersiz port");
    }
    address.host = std::string(authority.substr(0, colon));
    address.port = static_cast<std::uint16_t>(port);
  }
  return address;
}

}  // namespace zefora
