#pragma once

#include <string>
#include <string_view>

#include "common/failure_text.hpp"
#include "http/https_get.hpp"
#include "http/https_transport.hpp"

namespace zefora {

struct ReleaseInfo {
  std::string version;  // "bilinmiyor" when the manifest names none
  std::string setup_url;
  std::string signature_field;

  friend bool operator==(const ReleaseInfo&, const ReleaseInfo&) = default;
};

inline constexpr std::string_view kUnknownVersion = "bilinmiyor";

// The failures of a manifest that reads as JSON but names no setup address,
// or no signature.
inline constexpr std::string_view kNoSetupUrlText =
    "Sürüm bilgisinde Windows kurulum bağlantısı yok.";
inline constexpr std::string_view kNoSignatureText =
    "Sürüm bilgisinde imza yok. Güvenlik gereği kurulum durduruldu.";

// Checks the status (exactly 200), then that the body stayed within the
// transfer's limit (manifest_too_large_text()), then reads the body as
// read_release_manifest_body does.
Outcome<ReleaseInfo> read_release_manifest(const HttpsResponse& response);

// Reads the body of a manifest response that answered 200 as one JSON
// document and takes version, platforms/windows-x86_64/url and .../signature.
// Fails with one of the three texts of a manifest that cannot be used
// ("Sürüm bilgisi okunamadı: out of memory" when memory runs out); has no
// other effect. Besides the body it holds at most twice the body's size.
Outcome<ReleaseInfo> read_release_manifest_body(std::string_view body);

// "Sürüm bilgisi alınamadı (8 MiB sınırı aşıldı). İnternet bağlantınızı
// kontrol edip tekrar deneyin.": the manifest is longer than
// kManifestBodyLimit, announced or sent.
std::string manifest_too_large_text();

// Fetches the manifest at `address` through `transport` with no progress
// observer, keeping at most kManifestBodyLimit bytes of it, and reads the
// response as read_release_manifest does: the transfer's failure text or the
// manifest's (a longer manifest answered 200 gives manifest_too_large_text(),
// answered otherwise the status text). The response is released before it
// returns.
Outcome<ReleaseInfo> fetch_release_manifest(HttpsTransport& transport, std::string_view address);

}  // namespace zefora
