// Feeds arbitrary bytes as the body of a status-200 manifest response and
// checks what comes back: one of the manifest's failure texts, a reader fault
// whose position lies inside the body, or fields that are valid UTF-8; and
// the same as the lookups on the whole document give.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_properties.hpp"
#include "json/json_reader.hpp"
#include "setup/release_manifest.hpp"

namespace {

using zefora::fuzz::is_valid_utf8;
using zefora::fuzz::require;

constexpr std::string_view kReadFailurePrefix = "Sürüm bilgisi okunamadı: ";
constexpr std::array<std::string_view, 2> kLookupFailures = {
    "Sürüm bilgisinde Windows kurulum bağlantısı yok.",
    "Sürüm bilgisinde imza yok. Güvenlik gereği kurulum durduruldu.",
};
constexpr std::array<std::string_view, 20> kDescriptions = {
    "EOF while parsing a list",
    "EOF while parsing an object",
    "EOF while parsing a string",
    "EOF while parsing a value",
    "expected `:`",
    "expected `,` or `]`",
    "expected `,` or `}`",
    "expected ident",
    "expected value",
    "invalid escape",
    "invalid number",
    "number out of range",
    "invalid unicode code point",
    "control character (\\u0000-\\u001F) found while parsing a string",
    "key must be a string",
    "lone leading surrogate in hex escape",
    "trailing comma",
    "trailing characters",
    "unexpected end of hex escape",
    "recursion limit exceeded",
};

// Reads a decimal number at the front of `text`; false when there is none.
bool take_decimal(std::string_view& text, std::size_t& value) {
  std::size_t digits = 0;
  value = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    require(digits < 19, "position number too long", text);
    value = value * 10 + static_cast<std::size_t>(text[digits] - '0');
    ++digits;
  }
  text.remove_prefix(digits);
  return digits > 0;
}

void check_reader_fault(std::string_view text, std::string_view body) {
  const auto at = text.rfind(" at line ");
  require(at != std::string_view::npos, "no position", text);
  const std::string_view description = text.substr(0, at);
  require(std::find(kDescriptions.begin(), kDescriptions.end(), description) != kDescriptions.end(),
          "unknown description", text);

  std::string_view position = text.substr(at + 9);
  std::size_t line = 0;
  std::size_t column = 0;
  require(take_decimal(position, line), "no line number", text);
  require(position.starts_with(" column "), "no column", text);
  position.remove_prefix(8);
  require(take_decimal(position, column), "no column number", text);
  require(position.empty(), "text after the column", text);
  require(line >= 1, "line below 1", text);
  require(column <= body.size(), "column beyond the body", text);

  // The fault lies on line `line`: that many line feeds minus one come before
  // its start, and the line holds at least `column` bytes.
  std::size_t line_start = 0;
  for (std::size_t feeds = 1; feeds < line; ++feeds) {
    const auto feed = body.find('\n', line_start);
    require(feed != std::string_view::npos, "fewer line feeds than the line number", text);
    line_start = feed + 1;
  }
  require(line_start + column <= body.size(), "column beyond the end of the line", text);
  require(body.substr(line_start, column).find('\n') == std::string_view::npos,
          "column crosses a line feed", text);
}

// What the manifest gives when the whole document is kept: reading it with
// only the setup's members kept must give exactly the same.
std::string whole_document_outcome(std::string_view body) {
  const auto document = zefora::read_json(body);
  if (!document)
    return std::string(kReadFailurePrefix) + zefora::json_error_text(document.error());
  const zefora::JsonLookup manifest(&*document);
  const zefora::JsonLookup windows = manifest["platforms"]["windows-x86_64"];
  const auto url = windows["url"].string();
  if (!url)
    return std::string(kLookupFailures[0]);
  const auto signature = windows["signature"].string();
  if (!signature)
    return std::string(kLookupFailures[1]);
  return std::string(manifest["version"].string().value_or(zefora::kUnknownVersion)) + "|" +
         std::string(*url) + "|" + std::string(*signature);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zefora::HttpsResponse response;
  response.status_code = 200;
  response.body.assign(data, data + size);
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  const auto info = zefora::read_release_manifest(response);
  const std::string outcome =
      info ? info->version + "|" + info->setup_url + "|" + info->signature_field
           : info.error().text;
  require(outcome == whole_document_outcome(body), "differs from the whole document", outcome);
  if (info) {
    require(is_valid_utf8(info->version), "version not UTF-8", info->version);
    require(is_valid_utf8(info->setup_url), "url not UTF-8", info->setup_url);
    require(is_valid_utf8(info->signature_field), "signature not UTF-8", info->signature_field);
    return 0;
  }
  const std::string_view text = info.error().text;
  if (std::find(kLookupFailures.begin(), kLookupFailures.end(), text) != kLookupFailures.end())
    return 0;
  require(text.starts_with(kReadFailurePrefix), "unexpected failure text", text);
  check_reader_fault(text.substr(kReadFailurePrefix.size()), body);
  return 0;
}
