#include "setup/release_manifest.hpp"

#include <array>
#include <new>
#include <string_view>

#include "common/text_template.hpp"
#include "json/json_reader.hpp"

namespace zefora {

namespace {

constexpr std::string_view kUnreadableText = "Sürüm bilgisi okunamadı: {}";

// The members the setup looks at. Every other value of the manifest is only
// checked, so that a large manifest of values nobody reads costs no memory.
constexpr std::array<std::string_view, 1> kVersionPath = {"version"};
constexpr std::array<std::string_view, 3> kUrlPath = {"platforms", "windows-x86_64", "url"};
constexpr std::array<std::string_view, 3> kSignaturePath = {"platforms", "windows-x86_64",
                                                            "signature"};
// A member that read_manifest_document looks up must have its path here too, since values outside
// these paths are not kept for lookup.
constexpr std::array<JsonPath, 3> kManifestPaths = {kVersionPath, kUrlPath, kSignaturePath};

Outcome<ReleaseInfo> read_manifest_document(std::string_view body) {
  const auto document = read_json(body, kManifestPaths);
  if (!document)
    return fail(fill_template(kUnreadableText, {json_error_text(document.error())}));

  const JsonLookup manifest(&*document);
  ReleaseInfo info;
  info.version = std::string(manifest["version"].string().value_or(kUnknownVersion));

  const JsonLookup windows = manifest["platforms"]["windows-x86_64"];
  const auto setup_url = windows["url"].string();
  if (!setup_url)
    return fail(std::string(kNoSetupUrlText));
  info.setup_url = std::string(*setup_url);

  const auto signature_field = windows["signature"].string();
  if (!signature_field)
    return fail(std::string(kNoSignatureText));
  info.signature_field = std::string(*signature_field);
  return info;
}

std::unexpected<FailureText> out_of_memory() {
  return fail(fill_template(kUnreadableText, {kOutOfMemoryDescription}));
}

}  // namespace

Outcome<ReleaseInfo> read_release_manifest(const HttpsResponse& response) {
  try {
    if (response.status_code != 200) {
      return fail(fill_template(
          "Sürüm bilgisi alınamadı (HTTP {}). İnternet bağlantınızı kontrol edip tekrar deneyin.",
          {decimal(std::uint64_t{response.status_code})}));
    }
    if (response.body_beyond_limit)
      return fail(manifest_too_large_text());
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  }
  return read_release_manifest_body(
      std::string_view(reinterpret_cast<const char*>(response.body.data()), response.body.size()));
}

Outcome<ReleaseInfo> read_release_manifest_body(std::string_view body) {
  try {
    return read_manifest_document(body);
  } catch (const std::bad_alloc&) {
    // Everything the reading held is released by now.
    return out_of_memory();
  }
}

std::string manifest_too_large_text() {
  // The shift turns bytes into whole MiB: 8388608 >> 20 gives 8. A limit that is not a whole
  // number of MiB would be shown rounded down.
  return fill_template(
      "Sürüm bilgisi alınamadı ({} MiB sınırı aşıldı). İnternet bağlantınızı kontrol edip "
      "tekrar deneyin.",
      {decimal(kManifestBodyLimit >> 20)});
}

Outcome<ReleaseInfo> fetch_release_manifest(HttpsTransport& transport, std::string_view address) {
  const auto response = https_get(transport, address, {}, kManifestBodyLimit);
  if (!response)
    return std::unexpected(response.error());
  return read_release_manifest(*response);
}

}  // namespace zefora
