#include "support/status_and_limit.hpp"

#include <cstdint>
#include <span>
#include <string>

#include "http/https_get.hpp"
#include "setup/release_manifest.hpp"
#include "setup/setup_checks.hpp"

namespace zefora::test {

namespace {

const std::string kManifest404 =
    "Sürüm bilgisi alınamadı (HTTP 404). İnternet bağlantınızı kontrol edip tekrar deneyin.";
const std::string kManifestTooLarge =
    "Sürüm bilgisi alınamadı (8 MiB sınırı aşıldı). İnternet bağlantınızı kontrol edip tekrar "
    "deneyin.";
// The body "{}" of the rows within the limit is read as a manifest.
const std::string kManifestRead = "Sürüm bilgisinde Windows kurulum bağlantısı yok.";
const std::string kSetup404 = "Kurulum dosyası indirilemedi (HTTP 404).";
const std::string kSetupTooLarge = "Kurulum dosyası indirilemedi (2 GiB sınırı aşıldı).";
const std::string kAccepted = "accepted, 100 bytes";

struct Route {
  StatusAndLimitRow row;
  std::string answer;  // the route's fields
};

const std::vector<Route>& routes() {
  // A few bytes sent under a large announced length: the server closes the
  // connection after them, and the body ends there.
  static const std::vector<Route> table = {
      {{"/limit/manifest-200-below", false, kManifestRead},
       R"("body_text": "{}", "length": 8388607)"},
      {{"/limit/manifest-200-at", false, kManifestRead}, R"("body_text": "{}", "length": 8388608)"},
      {{"/limit/manifest-200-above", false, kManifestTooLarge},
       R"("body_text": "{}", "length": 8388609)"},
      {{"/limit/manifest-200-sent-beyond", false, kManifestTooLarge},
       R"("body_size": 8388609, "length": "none")"},
      {{"/limit/manifest-404-below", false, kManifest404},
       R"("status": 404, "body_text": "yok", "length": 8388607)"},
      {{"/limit/manifest-404-at", false, kManifest404},
       R"("status": 404, "body_text": "yok", "length": 8388608)"},
      {{"/limit/manifest-404-above", false, kManifest404},
       R"("status": 404, "body_text": "yok", "length": 8388609)"},
      {{"/limit/manifest-404-9-mib", false, kManifest404},
       R"("status": 404, "body_text": "yok", "length": 9437184)"},
      {{"/limit/manifest-404-sent-beyond", false, kManifest404},
       R"("status": 404, "body_size": 8388609, "length": "none")"},
      {{"/limit/setup-200-below", true, kAccepted}, R"("body_size": 100, "length": 2147483647)"},
      {{"/limit/setup-200-at", true, kAccepted}, R"("body_size": 100, "length": 2147483648)"},
      {{"/limit/setup-200-above", true, kSetupTooLarge},
       R"("body_size": 100, "length": 2147483649)"},
      {{"/limit/setup-200-3-gib", true, kSetupTooLarge},
       R"("body_size": 100, "length": 3221225472)"},
      // Past 32 bits, and past what libcurl counts.
      {{"/limit/setup-200-4-gib", true, kSetupTooLarge},
       R"("body_size": 100, "length": 4294967296)"},
      {{"/limit/setup-200-2-to-the-63", true, kSetupTooLarge},
       R"("body_size": 100, "length": 9223372036854775808)"},
      {{"/limit/setup-200-2-to-the-64", true, kSetupTooLarge},
       R"("body_size": 100, "length": 18446744073709551616)"},
      {{"/limit/setup-404-below", true, kSetup404},
       R"("status": 404, "body_size": 100, "length": 2147483647)"},
      {{"/limit/setup-404-at", true, kSetup404},
       R"("status": 404, "body_size": 100, "length": 2147483648)"},
      {{"/limit/setup-404-above", true, kSetup404},
       R"("status": 404, "body_size": 100, "length": 2147483649)"},
      {{"/limit/setup-404-3-gib", true, kSetup404},
       R"("status": 404, "body_size": 100, "length": 3221225472)"},
      {{"/limit/setup-404-2-to-the-64", true, kSetup404},
       R"("status": 404, "body_size": 100, "length": 18446744073709551616)"},
  };
  return table;
}

}  // namespace

const std::vector<StatusAndLimitRow>& status_and_limit_rows() {
  static const std::vector<StatusAndLimitRow> rows = [] {
    std::vector<StatusAndLimitRow> all;
    for (const Route& route : routes())
      all.push_back(route.row);
    return all;
  }();
  return rows;
}

std::string status_and_limit_routes() {
  std::string members;
  for (const Route& route : routes()) {
    if (!members.empty())
      members += ",\n";
    members += "\"" + route.row.path + "\": {" + route.answer + "}";
  }
  return members;
}

std::string judged_transfer(HttpsTransport& transport, const std::string& url, bool setup) {
  if (!setup) {
    const auto info = fetch_release_manifest(transport, url);
    return info ? "read, version " + info->version : info.error().text;
  }
  // The digest taken as the body comes, as the setup takes it.
  SetupDigest digest;
  const auto download =
      https_get(transport, url, {}, kSetupBodyLimit,
                [&digest](std::span<const std::uint8_t> appended) { digest.add(appended); });
  if (!download)
    return download.error().text;
  bool accepted = false;
  const auto checked = check_setup_download(
      download->status_code, download->body.size(), digest, "", "", [&] { accepted = true; },
      download->body_beyond_limit);
  if (accepted)
    return "accepted, " + std::to_string(download->body.size()) + " bytes";
  return checked ? "accepted without the download checks" : checked.error().text;
}

}  // namespace zefora::test
