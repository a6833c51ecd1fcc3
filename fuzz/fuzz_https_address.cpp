// Feeds arbitrary bytes as a URL and checks the pieces against the URL
// itself: on success the pieces put back together give the URL (the port as
// the digits written, or nothing when 443 came by default); on failure the
// text is one of the three rejections, with the URL unchanged inside it, and
// it is the right one for the URL.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/https_address.hpp"

namespace {

constexpr std::string_view kPrefix = "https://";
constexpr std::string_view kNotHttps = "Yalnızca https adresleri destekleniyor: ";
constexpr std::string_view kUnreadable = "Adres okunamadı: ";
constexpr std::string_view kBadPort = "Geçersiz port";

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "fuzz_https_address: %s\n", what);
  std::abort();
}

bool digits_only(std::string_view text) {
  if (text.empty())
    return false;
  for (const char c : text)
    if (c < '0' || c > '9')
      return false;
  return true;
}

// The value of a digit string, saturated at 65536 so that any length works.
std::uint32_t capped_value(std::string_view digits) {
  std::uint32_t value = 0;
  for (const char c : digits) {
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535)
      return 65536;
  }
  return value;
}

// The digits after the authority's last colon, when there are only digits.
std::string_view port_text(std::string_view authority) {
  const std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos)
    return {};
  const std::string_view after = authority.substr(colon + 1);
  return digits_only(after) ? after : std::string_view{};
}

void check_failure(std::string_view url, const std::string& text) {
  if (!url.starts_with(kPrefix)) {
    if (text != std::string(kNotHttps) + std::string(url))
      fault("wrong text without the prefix");
    return;
  }
  const std::string_view rest = url.substr(kPrefix.size());
  const std::string_view authority = rest.substr(0, rest.find('/'));
  if (authority.empty()) {
    if (text != std::string(kUnreadable) + std::string(url))
      fault("wrong text for no authority");
    return;
  }
  if (text != kBadPort)
    fault("unexpected rejection");
  const std::string_view digits = port_text(authority);
  if (digits.empty() || capped_value(digits) <= 65535)
    fault("port rejected without cause");
}

void check_success(std::string_view url, const zefora::HttpsAddress& address) {
  if (!url.starts_with(kPrefix))
    fault("accepted without the prefix");
  if (!address.path.starts_with("/"))
    fault("path without a leading slash");
  if (address.host.find('/') != std::string::npos)
    fault("slash in the host");

  const std::string_view rest = url.substr(kPrefix.size());
  const bool has_slash = rest.find('/') != std::string_view::npos;
  if (!has_slash && address.path != "/")
    fault("invented a path");
  const std::size_t authority_size = rest.size() - (has_slash ? address.path.size() : 0);
  if (authority_size > rest.size())
    fault("path longer than the URL");
  const std::string_view authority = rest.substr(0, authority_size);
  if (authority.empty())
    fault("accepted an empty authority");
  if (has_slash && std::string(rest.substr(authority_size)) != address.path)
    fault("path differs");
  if (authority.find('/') != std::string_view::npos)
    fault("path starts after the first slash");

  const std::string_view digits = port_text(authority);
  if (digits.empty()) {
    if (authority != address.host || address.port != 443)
      fault("authority without port differs");
    return;
  }
  if (std::string(address.host) + ":" + std::string(digits) != authority)
    fault("host differs");
  if (capped_value(digits) != address.port)
    fault("port value differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  const auto result = zefora::parse_https_address(url);
  if (result)
    check_success(url, *result);
  else
    check_failure(url, result.error().text);
  return 0;
}
