#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/failure_text.hpp"

namespace zefora {

// The pieces of an https URL that a connection needs.
struct HttpsAddress {
  std::string host;          // may be empty; never lower-cased or decoded
  std::uint16_t port = 443;  // 443 when the URL names none
  std::string path;          // always begins with "/"

  friend bool operator==(const HttpsAddress&, const HttpsAddress&) = default;
};

// Splits `url` literally. Fails with "Yalnızca https adresleri destekleniyor: {url}",
// "Adres okunamadı: {url}" or "Geçersiz port"; has no other effect.
Outcome<HttpsAddress> parse_https_address(std::string_view url);

}  // namespace zefora
