#include "http/posix/curl_codes.hpp"

#include <curl/curl.h>

namespace zefora {

namespace {

using namespace windows_code;

// libcurl result × phase → WinHTTP code; the first matching row counts, a
// row without a phase matches every phase.
struct CodeRow {
  CURLcode curl;
  std::optional<CurlPhase> phase;
  std::optional<WindowsCode> windows;  // nothing: no failure
};

constexpr CodeRow kCodeTable[] = {
    {CURLE_COULDNT_RESOLVE_HOST, {}, kNameNotResolved},
    {CURLE_COULDNT_RESOLVE_PROXY, {}, kNameNotResolved},
    {CURLE_COULDNT_CONNECT, {}, kCannotConnect},
    {CURLE_OPERATION_TIMEDOUT, {}, kTimeout},
    {CURLE_SSL_CONNECT_ERROR, {}, kSecureFailure},
    {CURLE_PEER_FAILED_VERIFICATION, {}, kSecureFailure},
    {CURLE_SSL_CERTPROBLEM, {}, kSecureFailure},
    {CURLE_SSL_CIPHER, {}, kSecureFailure},
    {CURLE_SSL_CACERT_BADFILE, {}, kSecureFailure},
    {CURLE_SSL_ISSUER_ERROR, {}, kSecureFailure},
    {CURLE_SSL_INVALIDCERTSTATUS, {}, kSecureFailure},
    {CURLE_SSL_PINNEDPUBKEYNOTMATCH, {}, kSecureFailure},
    {CURLE_SSL_CRL_BADFILE, {}, kSecureFailure},
    {CURLE_SEND_ERROR, {}, kConnectionError},
    {CURLE_RECV_ERROR, {}, kConnectionError},
    {CURLE_GOT_NOTHING, {}, kConnectionError},
    // WinHTTP's reads end quietly when the server closes early; the
    // signature check refuses a setup file that came short.
    {CURLE_PARTIAL_FILE, CurlPhase::kRead, std::nullopt},
    {CURLE_PARTIAL_FILE, {}, kConnectionError},
    // Garbage instead of a status line is refused as HTTP/0.9.
    {CURLE_UNSUPPORTED_PROTOCOL, {}, kInvalidResponse},
    {CURLE_WEIRD_SERVER_REPLY, {}, kInvalidResponse},
    {CURLE_BAD_CONTENT_ENCODING, {}, kInvalidResponse},
    {CURLE_HTTP2, {}, kInvalidResponse},
    {CURLE_TOO_MANY_REDIRECTS, {}, kRedirectFailed},
    {CURLE_URL_MALFORMAT, {}, kInvalidUrl},
    // Only the body callback can fail a write, and only for want of memory.
    {CURLE_WRITE_ERROR, {}, kNotEnoughMemory},
    {CURLE_OUT_OF_MEMORY, {}, kNotEnoughMemory},
};

}  // namespace

std::optional<WindowsCode> windows_code_for(int curl_code, CurlPhase phase) {
  for (const CodeRow& row : kCodeTable) {
    if (row.curl == curl_code && (!row.phase || *row.phase == phase))
      return row.windows;
  }
  return kInternalError;
}

}  // namespace zefora
