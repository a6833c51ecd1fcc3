#include "http/posix/curl_codes.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <optional>

namespace zefora {
namespace {

TEST(CurlWindowsCodes, OneTableForEveryCause) {
  struct Case {
    CURLcode curl;
    CurlPhase phase;
    std::optional<WindowsCode> windows;
  };
  const Case cases[] = {
      {CURLE_COULDNT_RESOLVE_HOST, CurlPhase::kSend, 12007},
      {CURLE_COULDNT_RESOLVE_PROXY, CurlPhase::kSend, 12007},
      {CURLE_COULDNT_CONNECT, CurlPhase::kSend, 12029},
      {CURLE_COULDNT_CONNECT, CurlPhase::kReceive, 12029},  // while following a redirect
      {CURLE_PEER_FAILED_VERIFICATION, CurlPhase::kSend, 12175},
      {CURLE_SSL_CONNECT_ERROR, CurlPhase::kSend, 12175},
      {CURLE_SSL_CACERT_BADFILE, CurlPhase::kSend, 12175},
      {CURLE_OPERATION_TIMEDOUT, CurlPhase::kSend, 12002},
      {CURLE_OPERATION_TIMEDOUT, CurlPhase::kReceive, 12002},
      {CURLE_OPERATION_TIMEDOUT, CurlPhase::kRead, 12002},
      {CURLE_SEND_ERROR, CurlPhase::kSend, 12030},
      {CURLE_RECV_ERROR, CurlPhase::kReceive, 12030},
      {CURLE_RECV_ERROR, CurlPhase::kRead, 12030},
      {CURLE_GOT_NOTHING, CurlPhase::kReceive, 12030},
      {CURLE_PARTIAL_FILE, CurlPhase::kRead, std::nullopt},
      {CURLE_PARTIAL_FILE, CurlPhase::kReceive, 12030},
      {CURLE_UNSUPPORTED_PROTOCOL, CurlPhase::kReceive, 12152},
      {CURLE_WEIRD_SERVER_REPLY, CurlPhase::kReceive, 12152},
      {CURLE_TOO_MANY_REDIRECTS, CurlPhase::kReceive, 12156},
      {CURLE_URL_MALFORMAT, CurlPhase::kSend, 12005},
      {CURLE_OUT_OF_MEMORY, CurlPhase::kRead, 8},
      {CURLE_WRITE_ERROR, CurlPhase::kRead, 8},
      // Anything else is WinHTTP's internal error.
      {CURLE_FAILED_INIT, CurlPhase::kSend, 12004},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(windows_code_for(c.curl, c.phase), c.windows)
        << curl_easy_strerror(c.curl) << " in phase " << static_cast<int>(c.phase);
  }
}

}  // namespace
}  // namespace zefora
