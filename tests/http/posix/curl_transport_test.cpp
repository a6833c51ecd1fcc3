#include "http/posix/curl_transport.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/text_template.hpp"
#include "http/https_get.hpp"
#include "support/https_server_fixture.hpp"
#include "support/marker_script.hpp"
#include "support/memory_cap.hpp"
#include "support/status_and_limit.hpp"

namespace zefora {
namespace {

using test::HttpsServer;
using test::HttpsServerOptions;

// Sets environment variables for the life of the object and puts the old
// values back afterwards.
class ScopedEnvironment {
 public:
  void set(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    setenv(name, value.c_str(), 1);
  }
  void unset(const char* name) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    unsetenv(name);
  }
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
      if (it->second)
        setenv(it->first, it->second->c_str(), 1);
      else
        unsetenv(it->first);
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// The deterministic body pattern of the test server.
std::vector<std::uint8_t> pattern(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i)
    bytes[i] = static_cast<std::uint8_t>((i * 7 + 3) % 251);
  return bytes;
}

std::vector<std::uint8_t> text_bytes(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The copy of a body that the server writes once it has sent all of it
// (routes with "sent_copy"); waits for it at most 20 s, since the client may
// hold the whole body before the server is done. Empty when none came.
std::vector<std::uint8_t> wait_for_sent_copy(const std::filesystem::path& file) {
  test::wait_for_marker(file, std::chrono::seconds(20));
  return text_bytes(test::read_text_file(file));
}

const std::string kNotFoundPage = "<html><body><h1>404 Not Found</h1></body></html>\n";

// The transfer-coded routes write the body as it went out into the server's
// folder under the route's name with ".sent" appended.
std::string routes(std::uint16_t port, const std::filesystem::path& folder) {
  std::string chain;
  for (int i = 1; i <= 11; ++i) {
    chain += fill_template(R"("/chain/{}": {"status": 302, "location": "/chain/{}"},)",
                           {std::to_string(i), std::to_string(i - 1)});
  }
  return fill_template(
      R"({"routes": {
    "/ok": {"body_text": "ZEFORA", "headers": {"Content-Type": "application/json"}},
    "/html404": {"status": 404, "body_size": 200000},
    "/chunked": {"body_size": 300000, "length": "none"},
    "/big": {"body_size": 1000000},
    "/redirect": {"status": 302, "location": "/ok", "body_text": "moved"},
    "/redirect-absolute": {"status": 301, "location": "https://127.0.0.1:{}/redirect"},
    "/redirect-307": {"status": 307, "location": "/ok"},
    "/to-http": {"status": 302, "location": "http://127.0.0.1:{}/ok", "body_text": "moved"},
    {}
    "/chain/0": {"body_text": "end of chain"},
    "/cut": {"body_size": 100000, "close_after": 1000},
    "/short": {"body_text": "abc", "length": 10},
    "/reset": {"body_size": 300000, "reset_after": 150000},
    "/garbage": {"no_status_line": true},
    "/stall": {"body_size": 200000, "block_delay_ms": 15000},
    "/gzip": {"body_size": 300000, "transfer_coding": "gzip", "sent_copy": "{}/gzip.sent"},
    "/gzip-chunked": {"body_size": 300000, "transfer_coding": "gzip, chunked",
                      "sent_copy": "{}/gzip-chunked.sent"},
    "/gzip-length": {"body_size": 300000, "transfer_coding": "gzip",
                     "headers": {"Content-Length": "1000"}, "sent_copy": "{}/gzip-length.sent"},
    "/content-gzip": {"body_text": "not gzip at all", "headers": {"Content-Encoding": "gzip"}},
    "/arrived": {"body_size": 105536, "sent_copy": "{}/arrived.sent"},
    {}
  }})",
      {std::to_string(port), std::to_string(port), chain, folder.string(), folder.string(),
       folder.string(), folder.string(), test::status_and_limit_routes()});
}

class CurlTransportTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new HttpsServer(R"({"routes": {}})", HttpsServerOptions{.deadline_seconds = 300});
    server_->set_routes(routes(server_->port(), server_->folder()));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    environment_.set("SSL_CERT_FILE", (test::test_certificates() / "ca.pem").string());
    // A proxy set for the machine must not catch the loopback requests.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      environment_.unset(name);
  }

  struct Observation {
    std::uint64_t received;
    std::uint64_t total;
  };

  Outcome<HttpsResponse> get(const std::string& url) {
    observations_.clear();
    const auto transport = make_curl_transport();
    return https_get(*transport, url, [this](std::uint64_t received, std::uint64_t total) {
      observations_.push_back({received, total});
    });
  }

  static HttpsServer* server_;
  ScopedEnvironment environment_;
  std::vector<Observation> observations_;
};

HttpsServer* CurlTransportTest::server_ = nullptr;

struct ResponseCase {
  std::string path;
  std::uint32_t status;
  std::vector<std::uint8_t> body;  // unless sent_as_is
  std::uint64_t total;             // as reported to the observer
  // The body is what the server wrote into {path}.sent: its bytes as they
  // went out, transfer codings applied and chunk framing removed.
  bool sent_as_is = false;
};

void PrintTo(const ResponseCase& c, std::ostream* os) {
  *os << c.path;
}

class CurlTransportResponses : public CurlTransportTest,
                               public testing::WithParamInterface<ResponseCase> {};

TEST_P(CurlTransportResponses, ReadsTheWholeBodyInBlocks) {
  const ResponseCase& c = GetParam();
  const std::filesystem::path sent_copy = server_->folder() / (c.path.substr(1) + ".sent");
  std::filesystem::remove(sent_copy);
  const auto result = get(server_->url(c.path));
  ASSERT_TRUE(result.has_value()) << result.error().text;
  EXPECT_EQ(result->status_code, c.status);
  std::vector<std::uint8_t> expected = c.body;
  if (c.sent_as_is) {
    expected = wait_for_sent_copy(sent_copy);
    ASSERT_FALSE(expected.empty()) << "the server wrote no copy of " << c.path;
  }
  EXPECT_EQ(result->body.size(), expected.size());
  EXPECT_TRUE(result->body == expected);

  std::uint64_t previous = 0;
  for (const Observation& o : observations_) {
    EXPECT_GT(o.received, previous);
    EXPECT_LE(o.received - previous, kReadBlockSize);
    EXPECT_EQ(o.total, c.total);
    previous = o.received;
  }
  EXPECT_EQ(previous, expected.size());
}

INSTANTIATE_TEST_SUITE_P(
    Loopback, CurlTransportResponses,
    testing::Values(ResponseCase{"/ok", 200, text_bytes("ZEFORA"), 6},
                    ResponseCase{"/no-such-file", 404, text_bytes(kNotFoundPage),
                                 kNotFoundPage.size()},
                    ResponseCase{"/html404", 404, pattern(200000), 200000},
                    ResponseCase{"/chunked", 200, pattern(300000), 0},
                    ResponseCase{"/big", 200, pattern(1000000), 1000000},
                    ResponseCase{"/redirect", 200, text_bytes("ZEFORA"), 6},
                    ResponseCase{"/redirect-absolute", 200, text_bytes("ZEFORA"), 6},
                    ResponseCase{"/redirect-307", 200, text_bytes("ZEFORA"), 6},
                    // Ten redirects are followed, as WinHTTP does by default.
                    ResponseCase{"/chain/10", 200, text_bytes("end of chain"), 12},
                    // A redirect to plain http is not followed but returned, as
                    // Windows' WinHTTP does (Wine's fails it with 12156).
                    ResponseCase{"/to-http", 302, text_bytes("moved"), 5},
                    // Cut short of the announced length: what came is the body.
                    ResponseCase{"/cut", 200, pattern(1000), 100000},
                    ResponseCase{"/short", 200, text_bytes("abc"), 10},
                    // Chunk framing is undone, and nothing else: a gzip transfer
                    // coding is handed over as sent, ended by the close, and a
                    // length beside a transfer coding does not count.
                    ResponseCase{"/gzip", 200, {}, 0, true},
                    ResponseCase{"/gzip-chunked", 200, {}, 0, true},
                    ResponseCase{"/gzip-length", 200, {}, 0, true},
                    ResponseCase{"/content-gzip", 200, text_bytes("not gzip at all"), 15}),
    [](const testing::TestParamInfo<ResponseCase>& param_info) {
      std::string name;
      for (char ch : param_info.param.path)
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST_F(CurlTransportTest, SendsTheAgentAndBypassesCaches) {
  const auto before = server_->requests().size();
  const auto result = get(server_->url("/ok?x=1#fragment"));
  ASSERT_TRUE(result.has_value()) << result.error().text;
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), before + 1);
  const std::string& seen = requests.back();
  EXPECT_NE(seen.find(R"("path": "/ok?x=1")"), std::string::npos) << seen;
  EXPECT_NE(seen.find(R"("method": "GET")"), std::string::npos) << seen;
  EXPECT_NE(seen.find(R"("user_agent": "ZEFORA-Kurulum/1.0.0")"), std::string::npos) << seen;
  EXPECT_NE(seen.find(R"("Cache-Control": "no-cache")"), std::string::npos) << seen;
  EXPECT_NE(seen.find(R"("Pragma": "no-cache")"), std::string::npos) << seen;
}

struct FailureCase {
  std::string name;
  std::string url;  // "{}" stands for the loopback server's port
  std::string text;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name << " " << c.url;
}

class CurlTransportFailures : public CurlTransportTest,
                              public testing::WithParamInterface<FailureCase> {};

TEST_P(CurlTransportFailures, GiveWinHttpsStepAndCode) {
  const FailureCase& c = GetParam();
  const auto result = get(fill_template(c.url, {std::to_string(server_->port())}));
  ASSERT_FALSE(result.has_value()) << "status " << result->status_code;
  EXPECT_EQ(result.error().text, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Loopback, CurlTransportFailures,
    testing::Values(FailureCase{"name_not_resolved", "https://a..invalid/x",
                                "İstek gönderilemedi (Windows hata kodu 12007)"},
                    FailureCase{"empty_host", "https://:{}/ok",
                                "İstek gönderilemedi (Windows hata kodu 12007)"},
                    FailureCase{"reset_mid_body", "https://127.0.0.1:{}/reset",
                                "İndirme kesildi (Windows hata kodu 12030)"},
                    FailureCase{"garbage_instead_of_a_response", "https://127.0.0.1:{}/garbage",
                                "Sunucudan yanıt alınamadı (Windows hata kodu 12152)"},
                    FailureCase{"eleven_redirects", "https://127.0.0.1:{}/chain/11",
                                "Sunucudan yanıt alınamadı (Windows hata kodu 12156)"}),
    [](const testing::TestParamInfo<FailureCase>& param_info) { return param_info.param.name; });

// Each file's status before its limit, through libcurl: a transfer stopped
// by the limit, on the announced length alone (past 32 bits and past what
// libcurl counts too) or on the bytes sent, still hands back its status.
TEST_F(CurlTransportTest, StatusIsJudgedBeforeTheLimit) {
  for (const test::StatusAndLimitRow& row : test::status_and_limit_rows()) {
    SCOPED_TRACE(row.path);
    const auto transport = make_curl_transport();
    EXPECT_EQ(test::judged_transfer(*transport, server_->url(row.path), row.setup), row.judged);
  }
}

// Refused in the send step, before any request goes out: a certificate from a
// CA nobody trusts, and one from the trusted CA that names another host.
TEST_F(CurlTransportTest, RefusesACertificateItCannotTrust) {
  struct Case {
    std::string name;
    HttpsServerOptions options;
    std::string host;
  };
  const Case cases[] = {
      {"unknown CA", {.untrusted = true, .deadline_seconds = 60}, "127.0.0.1"},
      {"another host", {.other_host = true, .deadline_seconds = 60}, "127.0.0.1"},
      {"another host, by name", {.other_host = true, .deadline_seconds = 60}, "localhost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpsServer refused(R"({"routes": {"/ok": {"body_text": "x"}}})", c.options);
    const auto result = get("https://" + c.host + ":" + std::to_string(refused.port()) + "/ok");
    ASSERT_FALSE(result.has_value()) << "status " << result->status_code;
    EXPECT_EQ(result.error().text, "İstek gönderilemedi (Windows hata kodu 12175)");
    EXPECT_TRUE(refused.requests().empty());
  }
}

TEST_F(CurlTransportTest, TrustsOnlyTheConfiguredCas) {
  // Without SSL_CERT_FILE the system store applies, which does not hold the
  // test CA.
  environment_.unset("SSL_CERT_FILE");
  const auto result = get(server_->url("/ok"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, "İstek gönderilemedi (Windows hata kodu 12175)");
}

TEST_F(CurlTransportTest, ClosedPortCannotConnect) {
  // A socket bound but not listening keeps the port ours and refuses every
  // connection to it.
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const auto result = get("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/ok");
  close(holder);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, "İstek gönderilemedi (Windows hata kodu 12029)");
}

TEST_F(CurlTransportTest, ServesIpv6Loopback) {
  HttpsServer server6(R"({"routes": {"/ok": {"body_text": "six"}}})",
                      HttpsServerOptions{.bind = "::1", .deadline_seconds = 60});
  const auto result = get(server6.url("/ok"));
  ASSERT_TRUE(result.has_value()) << result.error().text;
  EXPECT_EQ(result->body, text_bytes("six"));
}

// One request, step by step up to the response, with what it needs kept
// alive in the order the transfer closes them.
struct OpenRequest {
  std::unique_ptr<HttpsTransport> transport;
  std::unique_ptr<HttpsSession> session;
  std::unique_ptr<HttpsConnection> connection;
  std::unique_ptr<HttpsRequest> request;
};

OpenRequest receive(std::uint16_t port, std::string_view path, const TransferTimeouts& timeouts) {
  OpenRequest open;
  open.transport = make_curl_transport();
  auto session = open.transport->open_session(kUserAgent);
  EXPECT_TRUE(session.has_value());
  if (!session)
    return open;
  open.session = std::move(*session);
  open.session->set_timeouts(timeouts);
  auto connection = open.session->connect("127.0.0.1", port);
  EXPECT_TRUE(connection.has_value());
  if (!connection)
    return open;
  open.connection = std::move(*connection);
  auto request = open.connection->open_request(path);
  EXPECT_TRUE(request.has_value());
  if (!request)
    return open;
  EXPECT_TRUE((*request)->send().has_value());
  EXPECT_TRUE((*request)->receive_response().has_value());
  open.request = std::move(*request);
  return open;
}

// A body that stops flowing ends at the receive time-out in the read step.
// The session's time-outs are shortened so the test does not wait a minute.
TEST_F(CurlTransportTest, StalledBodyTimesOutInTheReadStep) {
  const OpenRequest open = receive(server_->port(), "/stall", TransferTimeouts{.receive_ms = 1000});
  ASSERT_TRUE(open.request);
  std::vector<std::uint8_t> block(kReadBlockSize);
  std::uint64_t received = 0;
  std::expected<std::size_t, WindowsCode> count;
  // Bounded: the body is 200,000 bytes, so at most that many reads succeed.
  for (int reads = 0; reads < 200000; ++reads) {
    count = open.request->read(block);
    if (!count || *count == 0)
      break;
    received += *count;
  }
  ASSERT_FALSE(count.has_value()) << "read " << received << " bytes without a time-out";
  EXPECT_EQ(count.error(), 12002u);
  EXPECT_EQ(received, kReadBlockSize);
}

// TLS hands over at most 16 KiB at a time; a read takes every byte that has
// arrived, up to its block, as WinHTTP's reads do, and puts it straight into
// the body. Once the whole body lies in the socket (105,536 bytes fit without
// waiting for the reader), the reads give one full block and the rest.
TEST_F(CurlTransportTest, EachReadTakesWhatHasArrivedUpToItsBlock) {
  const std::filesystem::path sent = server_->folder() / "arrived.sent";
  std::filesystem::remove(sent);
  const OpenRequest open = receive(server_->port(), "/arrived", TransferTimeouts{});
  ASSERT_TRUE(open.request);
  const std::vector<std::uint8_t> sent_bytes = wait_for_sent_copy(sent);
  ASSERT_EQ(sent_bytes.size(), 105536u) << "the server did not send the body";

  std::vector<std::uint8_t> body;
  std::vector<std::size_t> counts;
  for (int reads = 0; reads < 100; ++reads) {
    const auto count = open.request->read_into(body, kReadBlockSize);
    ASSERT_TRUE(count.has_value()) << "code " << count.error();
    counts.push_back(*count);
    if (*count == 0)
      break;
  }
  EXPECT_EQ(counts, (std::vector<std::size_t>{65536, 40000, 0}));
  EXPECT_TRUE(body == sent_bytes);
}

#if ZEFORA_MEMORY_CAPS
// Bytes that libcurl held back (they came with the headers, before any read)
// reach the body when a read resumes the transfer. A body that cannot grow
// for them fails that read with the code of memory running out, as WinHTTP
// does, not with an internal error.
TEST_F(CurlTransportTest, HeldBytesThatFindNoMemoryFailTheReadWithCode8) {
  const std::filesystem::path sent = server_->folder() / "arrived.sent";
  std::filesystem::remove(sent);
  OpenRequest open;
  std::vector<std::uint8_t> body;
  const auto run = test::run_with_memory_cap(
      [&] {
        open.transport = make_curl_transport();
        auto session = open.transport->open_session(kUserAgent);
        if (!session)
          return std::uint64_t{0};
        open.session = std::move(*session);
        auto connection = open.session->connect("127.0.0.1", server_->port());
        auto request =
            connection ? (*connection)->open_request("/arrived") : std::unexpected(WindowsCode{0});
        if (!request || !(*request)->send())
          return std::uint64_t{0};
        open.connection = std::move(*connection);
        open.request = std::move(*request);
        // The whole answer lies in the socket before the headers are read,
        // so the first body bytes come with them and are held back.
        test::wait_for_marker(sent, std::chrono::seconds(20));
        if (!open.request->receive_response())
          return std::uint64_t{0};
        // A body without room, too large to move under the cap.
        body.assign(std::size_t{64} << 20, 1);
        return std::uint64_t{16} << 20;
      },
      [&] {
        if (!open.request)
          return std::string("the request did not get to its body");
        const auto count = open.request->read_into(body, kReadBlockSize);
        return count ? "read " + std::to_string(*count) + " bytes"
                     : "code " + std::to_string(count.error());
      });
  EXPECT_TRUE(run.completed) << run.outcome;
  EXPECT_EQ(run.outcome, "code 8");
}
#endif

}  // namespace
}  // namespace zefora
