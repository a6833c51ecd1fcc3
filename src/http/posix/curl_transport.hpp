#pragma once

#include <memory>
#include <string>

#include "http/https_transport.hpp"

namespace zefora {

// The HTTPS steps over libcurl, one easy handle per request, driven on the
// calling thread so that every step blocks until it is done, as WinHTTP's
// synchronous calls do. What each step does:
//   open_session   keeps the agent; proxies come from the usual environment
//                  variables (https_proxy, no_proxy, ...).
//   set_timeouts   resolve + connect become the connect time-out (it covers
//                  name resolution, TCP and the TLS handshake); the receive
//                  time-out becomes "less than 1 byte/s for that long",
//                  which also covers a stalled body. libcurl has no send
//                  time-out of its own; a stalled send ends by the same rule.
//   connect        no network work, as in WinHTTP; port 0 means 443.
//   open_request   a GET over HTTPS/1.1 only, certificate and host name
//                  checked against the system's CAs, or the file named by
//                  SSL_CERT_FILE when that is set, or the options' CA file.
//   send           resolves, connects, shakes hands and sends the request.
//   receive        waits for the headers; redirects are followed up to 10
//                  times to https targets, and a redirect to anything else
//                  is handed over as the 3xx response itself, as Windows'
//                  WinHTTP does by its default redirect policy.
//   read           pulls body bytes into the caller's block, at most 65,536
//                  per read, every byte that has arrived up to that; the
//                  bytes as sent: chunk framing is undone, no transfer or
//                  content coding (gzip and the like) is. A body cut short
//                  of its Content-Length ends like a complete one.
// Each failure gives the Windows code that WinHTTP gives for the same cause
// (see curl_codes.hpp).
std::unique_ptr<HttpsTransport> make_curl_transport();

// What a caller beyond the setup (the release tool) can ask of the layer.
struct CurlTransportOptions {
  // The CA certificates to trust instead of SSL_CERT_FILE's or the system's;
  // empty: those.
  std::string ca_file;
  // Where each failed step writes libcurl's own reason, in English and on one
  // line ("TLS: unable to get local issuer certificate"), for a reader who
  // needs more than the Windows code; null: nowhere. Must outlive the
  // transfers.
  std::string* last_reason = nullptr;
};
std::unique_ptr<HttpsTransport> make_curl_transport(CurlTransportOptions options);

}  // namespace zefora
