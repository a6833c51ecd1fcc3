#pragma once

#include <string>

#include "common/failure_text.hpp"
#include "http/https_get.hpp"

namespace zefora {

struct ReleaseInfo {
  std::string version;  // "bilinmiyor" when the manifest names none
  std::string setup_url;
  std::string signature_field;

  friend bool operator==(const ReleaseInfo&, const ReleaseInfo&) = default;
};

inline constexpr std::string_view kUnknownVersion = "bilinmiyor";

// Checks the status (exactly 200), reads the body as one JSON document and
// takes version, platforms/windows-x86_64/url and .../signature. Fails with
// one of the four manifest texts ("Sürüm bilgisi okunamadı: out of memory"
// when memory runs out); has no other effect. Besides the body it holds at
// most twice the body's size.
Outcome<ReleaseInfo> read_release_manifest(const HttpsResponse& response);

}  // namespace zefora
