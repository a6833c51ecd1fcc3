#include "http/posix/curl_codes.hpp"

#include <curl/curl.h>

#include <optional>

namespace zefora {

namespace {

using namespace windows_code;

// libcurl result × phase → meaning; the first matching row counts, a row
// without a phase matches every phase.
struct CodeRow {
  CURLcode curl;
  std::optional<CurlPhase> phase;
  CurlMeaning meaning;
};

constexpr CurlMeaning failure(WindowsCode code) {
  return {CurlMeaning::Kind::kFailure, code};
}

constexpr CodeRow kCodeTable[] = {
    {CURLE_COULDNT_RESOLVE_HOST, {}, failure(kNameNotResolved)},
    {CURLE_COULDNT_RESOLVE_PROXY, {}, failure(kNameNotResolved)},
    {CURLE_COULDNT_CONNECT, {}, failure(kCannotConnect)},
    {CURLE_OPERATION_TIMEDOUT, {}, failure(kTimeout)},
    {CURLE_SSL_CONNECT_ERROR, {}, failure(kSecureFailure)},
    {CURLE_PEER_FAILED_VERIFICATION, {}, failure(kSecureFailure)},
    {CURLE_SSL_CERTPROBLEM, {}, failure(kSecureFailure)},
    {CURLE_SSL_CIPHER, {}, failure(kSecureFailure)},
    {CURLE_SSL_CACERT_BADFILE, {}, failure(kSecureFailure)},
    {CURLE_SSL_ISSUER_ERROR, {}, failure(kSecureFailure)},
    {CURLE_SSL_INVALIDCERTSTATUS, {}, failure(kSecureFailure)},
    {CURLE_SSL_PINNEDPUBKEYNOTMATCH, {}, failure(kSecureFailure)},
    {CURLE_SSL_CRL_BADFILE, {}, failure(kSecureFailure)},
    {CURLE_SEND_ERROR, {}, failure(kConnectionError)},
    {CURLE_RECV_ERROR, {}, failure(kConnectionError)},
    {CURLE_GOT_NOTHING, {}, failure(kConnectionError)},
    // WinHTTP's reads end quietly when the server closes early; the
    // signature check refuses a setup file that came short.
    {CURLE_PARTIAL_FILE, CurlPhase::kRead, {CurlMeaning::Kind::kBodyEnded}},
    {CURLE_PARTIAL_FILE, {}, failure(kConnectionError)},
    // Garbage instead of a status line is refused as HTTP/0.9.
    {CURLE_UNSUPPORTED_PROTOCOL, {}, failure(kInvalidResponse)},
    {CURLE_WEIRD_SERVER_REPLY, {}, failure(kInvalidResponse)},
    {CURLE_BAD_CONTENT_ENCODING, {}, failure(kInvalidResponse)},
    {CURLE_HTTP2, {}, failure(kInvalidResponse)},
    {CURLE_TOO_MANY_REDIRECTS, {}, failure(kRedirectFailed)},
    {CURLE_URL_MALFORMAT, {}, failure(kInvalidUrl)},
    // Only the body callback can fail a write, and only for want of memory.
    {CURLE_WRITE_ERROR, {}, failure(kNotEnoughMemory)},
    {CURLE_OUT_OF_MEMORY, {}, failure(kNotEnoughMemory)},
};

}  // namespace

CurlMeaning meaning_of(int curl_code, CurlPhase phase) {
  for (const CodeRow& row : kCodeTable)
    if (row.curl == curl_code && (!row.phase || *row.phase == phase))
      return row.meaning;
  return failure(kInternalError);
}

}  // namespace zefora
