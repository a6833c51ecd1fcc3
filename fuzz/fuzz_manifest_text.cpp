// Writes a manifest the way `zefora-release make` does from arbitrary version,
// address and signature file bytes, then reads it back the way the setup
// does: whatever the setup can hold as text must come back unchanged, and
// anything else must be refused with the reader's own texts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_properties.hpp"
#include "setup/release_manifest.hpp"
#include "signature/signature_field.hpp"
#include "zefora-release/manifest_text.hpp"

namespace {

using zefora::fuzz::is_valid_utf8;
using zefora::fuzz::require;

constexpr std::string_view kBadText =
    "Sürüm bilgisi okunamadı: invalid unicode code point at line ";
constexpr std::string_view kSignatureNotUtf8 =
    "İmza okunamadı. Kurulum güvenlik gereği durduruldu.";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first two bytes give the lengths of version and address; the rest of
  // the input after those two texts is the signature file.
  if (size < 2)
    return 0;
  std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::size_t version_length = data[0] % (rest.size() + 1);
  const std::string_view version = rest.substr(0, version_length);
  rest.remove_prefix(version_length);
  const std::size_t url_length = data[1] % (rest.size() + 1);
  const std::string_view url = rest.substr(0, url_length);
  const std::string_view minisig = rest.substr(url_length);

  const std::string field = zefora::encode_base64(
      std::span(reinterpret_cast<const std::uint8_t*>(minisig.data()), minisig.size()));
  const std::string text = zefora::release_manifest_text(version, url, field);
  zefora::HttpsResponse response;
  response.status_code = 200;
  response.body.assign(text.begin(), text.end());
  const auto info = zefora::read_release_manifest(response);

  if (is_valid_utf8(version) && is_valid_utf8(url)) {
    require(info.has_value(), "a UTF-8 manifest was refused",
            info ? std::string_view() : std::string_view(info.error().text));
    require(info->version == version, "version changed", info->version);
    require(info->setup_url == url, "address changed", info->setup_url);
    require(info->signature_field == field, "signature field changed", info->signature_field);
  } else {
    require(!info.has_value(), "text that is not UTF-8 was accepted", text);
    const std::string line = is_valid_utf8(version) ? "5" : "2";
    require(info.error().text.starts_with(std::string(kBadText) + line + " column "),
            "unexpected refusal", info.error().text);
    return 0;
  }

  const auto decoded = zefora::decode_signature_field(info->signature_field);
  if (is_valid_utf8(minisig)) {
    require(decoded.has_value(), "the signature field did not decode", field);
    require(*decoded == minisig, "the signature text changed", *decoded);
  } else {
    require(!decoded.has_value() && decoded.error().text == kSignatureNotUtf8,
            "unexpected signature field outcome", field);
  }
  return 0;
}
