// The WinHTTP steps against real loopback HTTPS servers, under Wine or on
// Windows. The servers are started outside the test program (a Windows
// program cannot easily start Python under Wine), by
// tests/support/win32/with_https_test_servers.sh; the environment names them:
//
//   ZEFORA_TEST_HTTPS_PORT             port of a server on localhost whose
//                                      certificate chains to the trusted test CA
//   ZEFORA_TEST_HTTPS_ROUTES           its routes file, which these tests write
//   ZEFORA_TEST_HTTPS_LOG              its request log
//   ZEFORA_TEST_HTTPS_FOLDER           the servers' folder as the servers see it
//   ZEFORA_TEST_UNTRUSTED_HTTPS_PORT   a server whose CA nobody trusts
//   ZEFORA_TEST_OTHER_HOST_HTTPS_PORT  a server with a certificate from the
//                                      trusted test CA for another host name
//
// A test without its servers fails: the test command always starts them.

#include "http/win32/winhttp_transport.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/text_template.hpp"
#include "http/https_get.hpp"
#include "http/win32/winhttp_library.hpp"
#include "support/file_bytes.hpp"
#include "support/status_and_limit.hpp"
#include "support/win32/scratch_folder.hpp"

namespace zefora {
namespace {

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0')
    return std::nullopt;
  return std::string(value);
}

std::uint16_t port_from(const std::string& text) {
  return static_cast<std::uint16_t>(std::stoul(text));
}

// The body pattern of the test server's "body_size" routes.
std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>((i % 251 * 7 + 3) % 251);
  return bytes;
}

// Wine's ntdll exports wine_get_version; Windows' does not.
bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Where Wine's WinHTTP gives another code than Windows for the same cause,
// the code of the platform the test runs on.
WindowsCode code_here(WindowsCode windows, std::optional<WindowsCode> wine) {
  return under_wine() && wine ? *wine : windows;
}

// The copy of a body that the server writes once it has sent all of it
// (routes with "sent_copy"); waits for it at most 20 s, since the client may
// hold the body before the server is done. Empty when none came.
std::vector<std::uint8_t> wait_for_sent_copy(const std::string& path) {
  if (!testing_support::wait_for_file(path, std::chrono::seconds(20)))
    return {};
  const std::string bytes = test::read_file(testing_support::wide_path(path));
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

enum class Step { kNone, kSession, kConnect, kOpenRequest, kSend, kReceive, kRead };

const char* step_name(Step step) {
  switch (step) {
    case Step::kNone:
      return "none";
    case Step::kSession:
      return "session";
    case Step::kConnect:
      return "connect";
    case Step::kOpenRequest:
      return "open request";
    case Step::kSend:
      return "send";
    case Step::kReceive:
      return "receive";
    case Step::kRead:
      return "read";
  }
  return "?";
}

// What one GET through the transport gave, step by step.
struct Trace {
  Step failed = Step::kNone;
  WindowsCode code = 0;
  std::optional<std::uint32_t> status;
  std::optional<std::uint64_t> length;
  std::vector<std::uint8_t> body;
  std::size_t largest_block = 0;
};

Trace failed_at(Step step, WindowsCode code) {
  Trace trace;
  trace.failed = step;
  trace.code = code;
  return trace;
}

// A transport over WinHTTP loaded once and held until this test program
// ends. Wine's WinHTTP finishes some of its work on a thread-pool thread after
// the call that waited for it has returned, and a transport that unloaded the
// DLL as it went left that thread running in unmapped code: on a loaded
// machine the process died of an execute fault at an address inside
// winhttp.dll, between two rows of a table of failing requests. The setup
// itself never unloads it: its transport lives until the process ends.
std::unique_ptr<HttpsTransport> transport_over_held_winhttp() {
  static const auto library = load_winhttp_library();
  return make_winhttp_transport(library);
}

Trace fetch(const std::string& host, std::uint16_t port, const std::string& path,
            const TransferTimeouts& timeouts = {}) {
  Trace trace;
  auto transport = transport_over_held_winhttp();
  auto session = transport->open_session("ZEFORA-Kurulum/1.0.0");
  if (!session)
    return failed_at(Step::kSession, session.error());
  EXPECT_TRUE((*session)->set_timeouts(timeouts));
  auto connection = (*session)->connect(host, port);
  if (!connection)
    return failed_at(Step::kConnect, connection.error());
  auto request = (*connection)->open_request(path);
  if (!request)
    return failed_at(Step::kOpenRequest, request.error());
  if (auto sent = (*request)->send(); !sent)
    return failed_at(Step::kSend, sent.error());
  if (auto received = (*request)->receive_response(); !received)
    return failed_at(Step::kReceive, received.error());
  trace.status = (*request)->query_number(HeaderNumber::kStatusCode);
  trace.length = (*request)->query_number(HeaderNumber::kContentLength);
  // Read as the transfer reads: each read appends to the body.
  for (;;) {
    const std::size_t before = trace.body.size();
    auto count = (*request)->read_into(trace.body, 65536);
    if (!count) {
      trace.failed = Step::kRead;
      trace.code = count.error();
      return trace;
    }
    EXPECT_EQ(trace.body.size(), before + *count);
    if (*count == 0)
      return trace;
    trace.largest_block = std::max(trace.largest_block, *count);
  }
}

// The servers' folder in both views: as the servers name files in routes,
// and as this program opens them.
struct ServerFolder {
  std::string unix_path;
  std::string windows_path;
};

std::optional<ServerFolder> server_folder() {
  const auto unix_path = environment("ZEFORA_TEST_HTTPS_FOLDER");
  const auto routes = environment("ZEFORA_TEST_HTTPS_ROUTES");
  if (!unix_path || !routes)
    return std::nullopt;
  return ServerFolder{*unix_path, routes->substr(0, routes->find_last_of("\\/"))};
}

class WinHttpTransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto routes = environment("ZEFORA_TEST_HTTPS_ROUTES");
    const auto folder = server_folder();
    if (!routes || !folder)
      return;
    // ctest runs each test as a process of its own, in parallel, and the
    // server reads the file at every request: write a private copy and
    // swap it in, so that no request ever sees half a file.
    const std::string partial = *routes + "." + std::to_string(GetCurrentProcessId()) + ".tmp";
    std::ofstream file(partial, std::ios::binary | std::ios::trunc);
    // The gzip-coded routes write the body as it went out beside the routes.
    file << fill_template(R"({"routes": {
      "/text": {"body_text": "merhaba d\u00fcnya", "headers": {"Content-Type": "text/plain"}},
      "/blocks": {"body_size": 300000},
      "/chunked": {"body_size": 200000, "length": "none"},
      "/empty": {"body_text": ""},
      "/missing": {"status": 404, "body_text": "<html>yok</html>"},
      "/no-content": {"status": 204},
      "/moved": {"status": 302, "location": "/text"},
      "/to-http": {"status": 302, "location": "http://localhost:1/text", "body_text": "moved"},
      "/cut-short": {"body_size": 300000, "close_after": 140000},
      "/garbage": {"no_status_line": true},
      "/length-4-gib": {"body_text": "abc", "length": 4294967296},
      "/length-2-64": {"body_text": "abc", "length": 18446744073709551616},
      "/length-40-digits": {"body_text": "abc", "length": 9999999999999999999999999999999999999999},
      "/gzip": {"body_size": 300000, "transfer_coding": "gzip", "sent_copy": "{}/gzip.sent"},
      "/gzip-length": {"body_size": 300000, "transfer_coding": "gzip",
                       "headers": {"Content-Length": "1000"}, "sent_copy": "{}/gzip-length.sent"},
      "/gzip-chunked": {"body_size": 300000, "transfer_coding": "gzip, chunked"},
      {}
    }})",
                          {folder->unix_path, folder->unix_path, test::status_and_limit_routes()});
    file.close();
    ASSERT_TRUE(file.good()) << "cannot write " << partial;
    ASSERT_TRUE(MoveFileExA(partial.c_str(), routes->c_str(), MOVEFILE_REPLACE_EXISTING))
        << "cannot replace the routes file " << *routes << ": " << GetLastError();
  }

  void SetUp() override {
    for (const char* name :
         {"ZEFORA_TEST_HTTPS_PORT", "ZEFORA_TEST_HTTPS_ROUTES", "ZEFORA_TEST_HTTPS_LOG",
          "ZEFORA_TEST_HTTPS_FOLDER", "ZEFORA_TEST_UNTRUSTED_HTTPS_PORT",
          "ZEFORA_TEST_OTHER_HOST_HTTPS_PORT"}) {
      if (!environment(name)) {
        GTEST_FAIL() << name << " is not set: run the tests through "
                     << "tests/support/win32/with_https_test_servers.sh";
      }
    }
    port_ = port_from(*environment("ZEFORA_TEST_HTTPS_PORT"));
  }

  std::uint16_t port_ = 0;
};

TEST_F(WinHttpTransportTest, ReadsWholeResponsesWithStatusAndLength) {
  const std::string text = "merhaba d\xc3\xbcnya";
  struct Case {
    std::string path;
    std::uint32_t status;
    std::optional<std::uint64_t> length;  // nothing when the server announces none
    std::vector<std::uint8_t> body;
  };
  const std::vector<std::uint8_t> blocks = pattern(300000);
  const Case cases[] = {
      {"/text", 200, 14, std::vector<std::uint8_t>(text.begin(), text.end())},
      {"/blocks", 200, 300000, blocks},
      {"/chunked", 200, std::nullopt, pattern(200000)},
      {"/empty", 200, 0, {}},
      {"/missing",
       404,
       16,
       {'<', 'h', 't', 'm', 'l', '>', 'y', 'o', 'k', '<', '/', 'h', 't', 'm', 'l', '>'}},
      {"/no-content", 204, 0, {}},
      // A redirect to another https path is followed by WinHTTP itself.
      {"/moved", 200, 14, std::vector<std::uint8_t>(text.begin(), text.end())},
      // Ended early without an error: WinHTTP reports the end of the body,
      // and it is the signature check that refuses such a file.
      {"/cut-short", 200, 300000,
       std::vector<std::uint8_t>(blocks.begin(), blocks.begin() + 140000)},
      // Lengths past 32 bits are read whole; one past 64 bits is the largest
      // number.
      {"/length-4-gib", 200, 4294967296u, {'a', 'b', 'c'}},
      {"/length-2-64", 200, UINT64_MAX, {'a', 'b', 'c'}},
      // Longer than the first room the length is read into.
      {"/length-40-digits", 200, UINT64_MAX, {'a', 'b', 'c'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Trace trace = fetch("localhost", port_, c.path);
    ASSERT_EQ(trace.failed, Step::kNone)
        << step_name(trace.failed) << " failed with " << trace.code;
    EXPECT_EQ(trace.status, c.status);
    EXPECT_EQ(trace.length, c.length);
    EXPECT_EQ(trace.body.size(), c.body.size());
    EXPECT_TRUE(trace.body == c.body);
    EXPECT_LE(trace.largest_block, 65536u);
  }
}

TEST_F(WinHttpTransportTest, SendsTheAgentAndBypassesCaches) {
  const auto log = environment("ZEFORA_TEST_HTTPS_LOG");
  const std::string path = "/text?agent-check";
  ASSERT_EQ(fetch("localhost", port_, path).failed, Step::kNone);

  std::ifstream file(*log);
  std::string line, found;
  while (std::getline(file, line))
    if (line.find("\"path\": \"" + path + "\"") != std::string::npos)
      found = line;
  ASSERT_FALSE(found.empty()) << "no request for " << path << " in " << *log;
  EXPECT_NE(found.find("\"method\": \"GET\""), std::string::npos) << found;
  EXPECT_NE(found.find("\"user_agent\": \"ZEFORA-Kurulum/1.0.0\""), std::string::npos) << found;
  // WINHTTP_FLAG_BYPASS_PROXY_CACHE asks for both headers of an HTTP/1.1
  // request.
  EXPECT_NE(found.find("\"Pragma\": \"no-cache\""), std::string::npos) << found;
  EXPECT_NE(found.find("\"Cache-Control\": \"no-cache\""), std::string::npos) << found;
}

// Where a step fails and with which code, on Windows, and under Wine where
// Wine's WinHTTP gives another code for the same cause. The codes are
// WinHTTP's; the transport's part, handing on the code its failing call set,
// is tested through the stand-in table.
TEST_F(WinHttpTransportTest, ReportsTheFailingStepWithItsCode) {
  const std::uint16_t untrusted = port_from(*environment("ZEFORA_TEST_UNTRUSTED_HTTPS_PORT"));
  const std::uint16_t other_host = port_from(*environment("ZEFORA_TEST_OTHER_HOST_HTTPS_PORT"));
  struct Case {
    std::string name;
    std::string host;
    std::uint16_t port;
    std::string path;
    Step step;
    WindowsCode windows;
    std::optional<WindowsCode> wine;  // nothing: as on Windows
  };
  const Case cases[] = {
      // glibc refuses the name without asking any server.
      {"name that cannot resolve", "a..invalid", port_, "/text", Step::kSend, 12007, {}},
      {"closed port", "localhost", 1, "/text", Step::kSend, 12029, {}},
      {"no status line", "localhost", port_, "/garbage", Step::kReceive, 12152, {}},
      // Wine reports every failed certificate check as 12157.
      {"unknown CA", "localhost", untrusted, "/text", Step::kSend, 12175, 12157},
      {"certificate of another host", "localhost", other_host, "/text", Step::kSend, 12175, 12157},
      {"certificate of another host, by address", "127.0.0.1", other_host, "/text", Step::kSend,
       12175, 12157},
      // A read that fails is not here: whether Wine's WinHTTP fails the read
      // at a reset or ends the body there depends on when the reset arrives.
      // What the transport makes of a failed read is tested through the
      // stand-in table (winhttp_transport_calls_test.cpp).
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Trace trace = fetch(c.host, c.port, c.path);
    EXPECT_STREQ(step_name(trace.failed), step_name(c.step));
    EXPECT_EQ(trace.code, code_here(c.windows, c.wine));
  }
}

// The whole transfer names the step: a certificate from the trusted CA for
// another host is refused where the request would go out.
TEST_F(WinHttpTransportTest, CertificateOfAnotherHostIsRefusedAtTheSend) {
  const std::string url =
      "https://localhost:" + *environment("ZEFORA_TEST_OTHER_HOST_HTTPS_PORT") + "/text";
  const auto transport = transport_over_held_winhttp();
  const auto result = https_get(*transport, url, {});
  ASSERT_FALSE(result.has_value()) << "status " << result->status_code;
  EXPECT_EQ(result.error().text, with_windows_code("İstek gönderilemedi", code_here(12175, 12157)));
}

// Each file's status before its limit, through WinHTTP: a transfer stopped
// by the limit, on the announced length alone or on the bytes sent, still
// hands back its status.
TEST_F(WinHttpTransportTest, StatusIsJudgedBeforeTheLimit) {
  for (const test::StatusAndLimitRow& row : test::status_and_limit_rows()) {
    SCOPED_TRACE(row.path);
    const auto transport = transport_over_held_winhttp();
    const std::string url = "https://localhost:" + std::to_string(port_) + row.path;
    EXPECT_EQ(test::judged_transfer(*transport, url, row.setup), row.judged);
  }
}

// WinHTTP's own default redirect policy, which the transport leaves as it is:
// it follows no redirect from https to http. Windows hands the 3xx response
// back unfollowed, as the Linux layer does; Wine's WinHTTP fails the wait for
// the response with 12156 instead. This checks WinHTTP, not the transport;
// what the transport makes of either answer is tested through the stand-in
// table (winhttp_transport_calls_test.cpp).
TEST_F(WinHttpTransportTest, WinHttpItselfFollowsNoRedirectToHttp) {
  const Trace trace = fetch("localhost", port_, "/to-http");
  if (under_wine()) {
    EXPECT_STREQ(step_name(trace.failed), step_name(Step::kReceive));
    EXPECT_EQ(trace.code, 12156u);
    return;
  }
  EXPECT_STREQ(step_name(trace.failed), step_name(Step::kNone));
  EXPECT_EQ(trace.status, 302u);
  EXPECT_EQ(trace.body, (std::vector<std::uint8_t>{'m', 'o', 'v', 'e', 'd'}));
}

// Nothing unpacks a transfer coding: a gzip-coded body of 300,000 bytes never
// comes back as those 300,000 bytes. The transport asks for no decoding and
// hands on the bytes WinHTTP reads (tested through the stand-in table); the
// rest is WinHTTP's own behaviour. Under Wine, a coding other than exactly
// "chunked" leaves the body raw, framed by the length when one is sent and
// otherwise by the close, chunk framing included: with "gzip, chunked" from a
// server that keeps the connection, the read waits for a close that never
// comes and ends at the receive time-out (WSAETIMEDOUT, 10060). Those framing
// checks describe Wine's WinHTTP, not the transport; on Windows only the
// coding's staying unpacked is checked, the framing was not observed.
TEST_F(WinHttpTransportTest, WinHttpItselfUndoesNoTransferCoding) {
  const ServerFolder folder = *server_folder();
  const std::vector<std::uint8_t> unpacked = pattern(300000);
  for (const std::string name : {"/gzip", "/gzip-length", "/gzip-chunked"}) {
    SCOPED_TRACE(name);
    const std::string sent_copy = folder.windows_path + name + ".sent";
    DeleteFileA(sent_copy.c_str());
    // The wait that ends "gzip, chunked" under Wine is cut short; the other
    // two end when the server closes, some seconds after the body.
    const Trace trace =
        fetch("localhost", port_, name,
              name == "/gzip-chunked" ? TransferTimeouts{.receive_ms = 2000} : TransferTimeouts{});
    EXPECT_NE(trace.body.size(), unpacked.size());
    EXPECT_TRUE(trace.body != unpacked);
    if (!under_wine())
      continue;
    if (name == "/gzip-chunked") {
      EXPECT_STREQ(step_name(trace.failed), step_name(Step::kRead));
      EXPECT_EQ(trace.code, 10060u);
      continue;
    }
    ASSERT_STREQ(step_name(trace.failed), step_name(Step::kNone)) << "code " << trace.code;
    std::vector<std::uint8_t> sent = wait_for_sent_copy(sent_copy);
    ASSERT_GT(sent.size(), 1000u) << "the server wrote no copy of " << name;
    if (name == "/gzip-length") {
      EXPECT_EQ(trace.length, 1000u);
      sent.resize(1000);
    } else {
      EXPECT_EQ(trace.length, std::nullopt);
    }
    EXPECT_EQ(trace.body.size(), sent.size());
    EXPECT_TRUE(trace.body == sent);
  }
}

}  // namespace
}  // namespace zefora
