/*
 * Checks how a libcurl result, together with the phase it arose in, becomes either a failure with
 * a WinHTTP-style Windows code or the end of a body. Rows of one table go through meaning_of and
 * are compared with the expected CurlMeaning. No transfer runs, so no server or network is needed.
 */
#include "http/posix/curl_codes.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace zefora {
namespace {

TEST(CurlWindowsCodes, OneTableForEveryCause) {
  struct Case {
    CURLcode curl;
    // Decides the outcome for CURLE_PARTIAL_FILE: in kRead it ends the body, in kReceive it is
    // failure 12030. A time-out gives 12002 in all three phases.
    CurlPhase phase;
    CurlMeaning meaning;
  };
  // Covers the failure rows; the kBodyEnded row names its kind itself and leaves the code at its
  // default.
  const auto failure = [](WindowsCode code) {
    return CurlMeaning{CurlMeaning::Kind::kFailure, code};
  };
  const Case cases[] = {
      {CURLE_COULDNT_RESOLVE_HOST, CurlPhase::kSend, failure(12007)},
      {CURLE_COULDNT_RESOLVE_PROXY, CurlPhase::kSend, failure(12007)},
      {CURLE_COULDNT_CONNECT, CurlPhase::kSend, failure(12029)},
      {CURLE_COULDNT_CONNECT, CurlPhase::kReceive, failure(12029)},  // while following a redirect
      {CURLE_PEER_FAILED_VERIFICATION, CurlPhase::kSend, failure(12175)},
      {CURLE_SSL_CONNECT_ERROR, CurlPhase::kSend, failure(12175)},
      {CURLE_SSL_CACERT_BADFILE, CurlPhase::kSend, failure(12175)},
      {CURLE_OPERATION_TIMEDOUT, CurlPhase::kSend, failure(12002)},
      {CURLE_OPERATION_TIMEDOUT, CurlPhase::kReceive, failure(12002)},
      {CURLE_OPERATION_TIMEDOUT, CurlPhase::kRead, failure(12002)},
      {CURLE_SEND_ERROR, CurlPhase::kSend, failure(12030)},
      {CURLE_RECV_ERROR, CurlPhase::kReceive, failure(12030)},
      {CURLE_RECV_ERROR, CurlPhase::kRead, failure(12030)},
      {CURLE_GOT_NOTHING, CurlPhase::kReceive, failure(12030)},
      {CURLE_PARTIAL_FILE, CurlPhase::kRead, {CurlMeaning::Kind::kBodyEnded}},
      {CURLE_PARTIAL_FILE, CurlPhase::kReceive, failure(12030)},
      {CURLE_UNSUPPORTED_PROTOCOL, CurlPhase::kReceive, failure(12152)},
      {CURLE_WEIRD_SERVER_REPLY, CurlPhase::kReceive, failure(12152)},
      {CURLE_TOO_MANY_REDIRECTS, CurlPhase::kReceive, failure(12156)},
      {CURLE_URL_MALFORMAT, CurlPhase::kSend, failure(12005)},
      {CURLE_OUT_OF_MEMORY, CurlPhase::kRead, failure(8)},
      {CURLE_WRITE_ERROR, CurlPhase::kRead, failure(8)},
      // Anything else is WinHTTP's internal error.
      {CURLE_FAILED_INIT, CurlPhase::kSend, failure(12004)},
  };
  for (const Case& c : cases) {
    const CurlMeaning meaning = meaning_of(c.curl, c.phase);
    // EXPECT_TRUE cannot show the two structs, so the message spells out kind, code and input. A
    // mismatch does not end the loop, so one run reports every wrong row.
    EXPECT_TRUE(meaning == c.meaning)
        << "gave kind " << static_cast<int>(meaning.kind) << " code " << meaning.code << " for "
        << curl_easy_strerror(c.curl) << " in phase " << static_cast<int>(c.phase);
  }
}

}  // namespace
}  // namespace zefora
