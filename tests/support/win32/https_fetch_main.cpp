// Fetches one address with the setup's own transfer over WinHTTP, as the
// setup fetches its manifest, and says what came back: the program that
// tools/try-under-wine.sh runs in its test.
//
//   https_fetch.exe URL   "HTTP {status}, {n} bytes" and exit 0 for status 200;
//                         otherwise that line or the failure text, and exit 1

#include <cstdio>
#include <memory>
#include <string>

#include "http/https_get.hpp"
#include "http/win32/winhttp_transport.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: https_fetch.exe URL\n", stderr);
    return 2;
  }
  const std::unique_ptr<zefora::HttpsTransport> transport = zefora::make_winhttp_transport();
  const auto response = zefora::https_get(*transport, argv[1], {});
  if (!response) {
    std::printf("%s\n", response.error().text.c_str());
    return 1;
  }
  std::printf("HTTP %u, %zu bytes\n", static_cast<unsigned>(response->status_code),
              response->body.size());
  return response->status_code == 200 ? 0 : 1;
}
