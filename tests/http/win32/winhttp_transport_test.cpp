// The WinHTTP steps against real loopback HTTPS servers, under Wine or on
// Windows. The servers are started outside the test program (a Windows
// program cannot easily start Python under Wine); the environment names them:
//
//   ZEFORA_TEST_HTTPS_PORT            port of a server on localhost whose
//                                     certificate chains to the trusted test CA
//   ZEFORA_TEST_HTTPS_ROUTES          its routes file, which these tests write
//   ZEFORA_TEST_HTTPS_LOG             its request log
//   ZEFORA_TEST_UNTRUSTED_HTTPS_PORT  a server whose CA nobody trusts
//
// tests/support/win32/with_https_test_servers.sh starts both servers and sets
// all four (tools/test-windows.sh runs the tests through it); without them
// every test here fails.

#include "http/win32/winhttp_transport.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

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
  std::optional<std::uint32_t> length;
  std::vector<std::uint8_t> body;
  std::size_t largest_block = 0;
};

Trace failed_at(Step step, WindowsCode code) {
  Trace trace;
  trace.failed = step;
  trace.code = code;
  return trace;
}

Trace fetch(const std::string& host, std::uint16_t port, const std::string& path) {
  Trace trace;
  auto transport = make_winhttp_transport();
  auto session = transport->open_session("ZEFORA-Kurulum/1.0.0");
  if (!session)
    return failed_at(Step::kSession, session.error());
  EXPECT_TRUE((*session)->set_timeouts(TransferTimeouts{}));
  auto connection = (*session)->connect(host, port);
  if (!connection)
    return failed_at(Step::kConnect, connection.error());
  auto request = (*connection)->open_request(path);
  if (!request)
    return failed_at(Step::kOpenRequest, request.error());
  if (auto sent = (*request)->send(); !sent)
    return failed_at(Step::kSend, sent.error());
  if (auto received = (*request)->receive_response(); !received) {
    return failed_at(Step::kReceive, received.error());
  }
  trace.status = (*request)->query_number(HeaderNumber::kStatusCode);
  trace.length = (*request)->query_number(HeaderNumber::kContentLength);
  std::vector<std::uint8_t> block(65536);
  for (;;) {
    auto count = (*request)->read(block);
    if (!count) {
      trace.failed = Step::kRead;
      trace.code = count.error();
      return trace;
    }
    if (*count == 0)
      return trace;
    trace.largest_block = std::max(trace.largest_block, *count);
    trace.body.insert(trace.body.end(), block.begin(), block.begin() + static_cast<long>(*count));
  }
}

class WinHttpTransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto port = environment("ZEFORA_TEST_HTTPS_PORT");
    const auto routes = environment("ZEFORA_TEST_HTTPS_ROUTES");
    if (!port || !routes)
      return;
    // ctest runs each test as a process of its own, in parallel, and the
    // server reads the file at every request: write a private copy and
    // swap it in, so that no request ever sees half a file.
    const std::string partial = *routes + "." + std::to_string(GetCurrentProcessId()) + ".tmp";
    std::ofstream file(partial, std::ios::binary | std::ios::trunc);
    file << R"({"routes": {
      "/text": {"body_text": "merhaba d\u00fcnya", "headers": {"Content-Type": "text/plain"}},
      "/blocks": {"body_size": 300000},
      "/chunked": {"body_size": 200000, "length": "none"},
      "/empty": {"body_text": ""},
      "/missing": {"status": 404, "body_text": "<html>yok</html>"},
      "/no-content": {"status": 204},
      "/moved": {"status": 302, "location": "/text"},
      "/to-http": {"status": 302, "location": "http://localhost:1/text"},
      "/cut-short": {"body_size": 300000, "close_after": 140000},
      "/reset": {"body_size": 300000, "reset_after": 140000},
      "/garbage": {"no_status_line": true}
    }})";
    file.close();
    ASSERT_TRUE(file.good()) << "cannot write " << partial;
    ASSERT_TRUE(MoveFileExA(partial.c_str(), routes->c_str(), MOVEFILE_REPLACE_EXISTING))
        << "cannot replace the routes file " << *routes << ": " << GetLastError();
  }

  void SetUp() override {
    const auto port = environment("ZEFORA_TEST_HTTPS_PORT");
    const auto untrusted = environment("ZEFORA_TEST_UNTRUSTED_HTTPS_PORT");
    const auto log = environment("ZEFORA_TEST_HTTPS_LOG");
    if (!port || !untrusted || !log || !environment("ZEFORA_TEST_HTTPS_ROUTES"))
      GTEST_FAIL() << "the loopback HTTPS servers are not named in the environment: run the "
                      "tests through tests/support/win32/with_https_test_servers.sh";
    port_ = port_from(*port);
    untrusted_port_ = port_from(*untrusted);
    log_ = *log;
  }

  std::uint16_t port_ = 0;
  std::uint16_t untrusted_port_ = 0;
  std::string log_;
};

TEST_F(WinHttpTransportTest, ReadsWholeResponsesWithStatusAndLength) {
  const std::string text = "merhaba d\xc3\xbcnya";
  struct Case {
    std::string path;
    std::uint32_t status;
    std::optional<std::uint32_t> length;  // nothing when the server announces none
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
  const std::string path = "/text?agent-check";
  ASSERT_EQ(fetch("localhost", port_, path).failed, Step::kNone);

  std::ifstream file(log_);
  std::string line, found;
  while (std::getline(file, line)) {
    if (line.find("\"path\": \"" + path + "\"") != std::string::npos)
      found = line;
  }
  ASSERT_FALSE(found.empty()) << "no request for " << path << " in " << log_;
  EXPECT_NE(found.find("\"method\": \"GET\""), std::string::npos) << found;
  EXPECT_NE(found.find("\"user_agent\": \"ZEFORA-Kurulum/1.0.0\""), std::string::npos) << found;
  EXPECT_NE(found.find("no-cache"), std::string::npos) << found;
}

// Where a step fails and with which code. Wine's WinHTTP gives other codes than
// Windows for some causes; both are accepted where they differ, each named.
TEST_F(WinHttpTransportTest, ReportsTheFailingStepWithItsCode) {
  struct Case {
    std::string name;
    std::string host;
    std::uint16_t port;
    std::string path;
    Step step;
    std::vector<WindowsCode> codes;
  };
  std::vector<Case> cases = {
      // glibc refuses the name without asking any server.
      {"name that cannot resolve", "a..invalid", port_, "/text", Step::kSend, {12007}},
      {"closed port", "localhost", 1, "/text", Step::kSend, {12029}},
      // Redirect to http refused: 12156 on Windows and Wine alike.
      {"redirect to http", "localhost", port_, "/to-http", Step::kReceive, {12156}},
      {"no status line", "localhost", port_, "/garbage", Step::kReceive, {12152}},
      // 12030 on Windows; Wine passes the socket's WSAECONNRESET through.
      {"reset in the body", "localhost", port_, "/reset", Step::kRead, {12030, 10054}},
      // 12175 on Windows; Wine reports every failed certificate check as 12157.
      {"unknown CA", "localhost", untrusted_port_, "/text", Step::kSend, {12175, 12157}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Trace trace = fetch(c.host, c.port, c.path);
    if (c.path == "/reset" && under_wine() && trace.failed == Step::kNone) {
      // Wine's WinHTTP sometimes ends the body at the reset instead of
      // failing the read, depending on when the reset arrives. The body is
      // then short, which the signature check refuses.
      EXPECT_LT(trace.body.size(), 300000u);
      continue;
    }
    EXPECT_STREQ(step_name(trace.failed), step_name(c.step));
    EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), trace.code), c.codes.end())
        << "code " << trace.code;
  }
}

}  // namespace
}  // namespace zefora
