// The WinHTTP transport's calls, through a table of stand-ins instead of
// winhttp.dll: every argument the transfer passes, the order in which it
// opens and closes its handles, and what it makes of a failure of each step.
// This is the transport's own behaviour, the same on Windows and under Wine;
// what WinHTTP then does with it is tested against real servers in
// winhttp_transport_test.cpp.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "http/https_get.hpp"
#include "http/win32/winhttp_transport.hpp"
#include "support/win32/fake_winhttp.hpp"

namespace zefora {
namespace {

using testing_support::FakeWinHttp;
using testing_support::WinHttpScript;

constexpr char kUrl[] = "https://indirme.example:8443/indir/kurulum.exe";

const std::string kOpen =
    "WinHttpOpen agent=ZEFORA-Kurulum/1.0.0 access=4 proxy=null bypass=null flags=0x0 -> session";
const std::string kTimeouts =
    "WinHttpSetTimeouts session resolve=15000 connect=15000 send=30000 receive=60000";
const std::string kConnect =
    "WinHttpConnect session server=indirme.example port=8443 reserved=0 -> connection";
const std::string kOpenRequest =
    "WinHttpOpenRequest connection verb=GET object=/indir/kurulum.exe version=null referrer=null "
    "accept=null flags=0x800100 -> request";
const std::string kSend = "WinHttpSendRequest request headers=null,0 data=null,0 total=0 context=0";
const std::string kReceive = "WinHttpReceiveResponse request reserved=null";
const std::string kStatusQuery =
    "WinHttpQueryHeaders request level=0x20000013 name=null buffer_length=4 index=null";
const std::string kLengthQuery =
    "WinHttpQueryHeaders request level=0x5 name=null buffer_length=48 index=null";
const std::string kRead = "WinHttpReadData request";
const std::string kCloseRequest = "WinHttpCloseHandle request";
const std::string kCloseConnection = "WinHttpCloseHandle connection";
const std::string kCloseSession = "WinHttpCloseHandle session";

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

const std::vector<std::string> kUpToTheBody = {kOpen, kTimeouts, kConnect,     kOpenRequest,
                                               kSend, kReceive,  kStatusQuery, kLengthQuery};
const std::vector<std::string> kCloseAll = {kCloseRequest, kCloseConnection, kCloseSession};

// `call` as recorded when it gave no handle.
std::string refused(const std::string& call) {
  return call.substr(0, call.rfind(" -> ")) + " -> null";
}

std::string printed(const std::vector<std::string>& calls) {
  std::string text;
  for (const std::string& call : calls)
    text += "\n  " + call;
  return text;
}

// Transfers that run to their end: the status and body come back as WinHTTP
// handed them over, and every handle is closed, the request first.
TEST(WinHttpTransportCallsTest, RunsEveryStepWithItsArgumentsAndClosesInOrder) {
  struct Case {
    const char* name;
    WinHttpScript script;
    std::uint32_t status;
    std::string body;
    std::vector<std::string> calls;
    bool beyond_limit = false;
  };
  const std::string block(65536, 'x');
  const Case cases[] = {
      {"body in several blocks",
       WinHttpScript{.length = 65536 * 2 + 3, .blocks = {block, block, "abc"}}, 200,
       block + block + "abc", joined({kUpToTheBody, {kRead, kRead, kRead, kRead}, kCloseAll})},
      // The transfer judges no status and follows nothing: a redirect that
      // WinHTTP hands back is the response.
      {"redirect handed back", WinHttpScript{.status = 302, .blocks = {"moved"}}, 302, "moved",
       joined({kUpToTheBody, {kRead, kRead}, kCloseAll})},
      // Nothing unpacks a body: gzip-coded bytes come back as they came.
      {"gzip-coded bytes",
       WinHttpScript{.length = 6, .blocks = {std::string("\x1f\x8b\x08\x00\x00\x00", 6)}}, 200,
       std::string("\x1f\x8b\x08\x00\x00\x00", 6),
       joined({kUpToTheBody, {kRead, kRead}, kCloseAll})},
      // A status that cannot be read is 0; a failed time-out call is passed over.
      {"status query fails", WinHttpScript{.status = std::nullopt, .blocks = {"x"}}, 0, "x",
       joined({kUpToTheBody, {kRead, kRead}, kCloseAll})},
      {"time-outs refused", WinHttpScript{.failing = "WinHttpSetTimeouts", .code = 87}, 200, "",
       joined({kUpToTheBody, {kRead}, kCloseAll})},
      // A length past the setup's limit stops the transfer before a read,
      // with the status it read.
      {"404 announcing 3 GiB",
       WinHttpScript{.status = 404, .length = 3221225472u, .blocks = {"<html>yok</html>"}}, 404, "",
       joined({kUpToTheBody, kCloseAll}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWinHttp fake(c.script);
    const auto transport = make_winhttp_transport(fake.library());
    const auto got = https_get(*transport, kUrl, {});
    ASSERT_TRUE(got) << got.error().text << printed(fake.calls());
    EXPECT_EQ(got->status_code, c.status);
    EXPECT_EQ(got->body_beyond_limit, c.beyond_limit);
    EXPECT_EQ(std::string(got->body.begin(), got->body.end()), c.body);
    EXPECT_EQ(fake.calls(), c.calls) << printed(fake.calls());
  }
}

// A failing step ends the transfer with its text and the code its own call
// set (each close sets another), closes what was opened, request first, and
// calls nothing after it.
TEST(WinHttpTransportCallsTest, AFailingStepEndsTheTransferWithItsCode) {
  struct Case {
    WinHttpScript script;
    std::string text;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {WinHttpScript{.failing = "WinHttpOpen", .code = 12001},
       "Bağlantı oturumu açılamadı (Windows hata kodu 12001)",
       {refused(kOpen)}},
      {WinHttpScript{.failing = "WinHttpConnect", .code = 12005},
       "indirme.example adresine bağlanılamadı (Windows hata kodu 12005)",
       {kOpen, kTimeouts, refused(kConnect), kCloseSession}},
      {WinHttpScript{.failing = "WinHttpOpenRequest", .code = 8},
       "İstek oluşturulamadı (Windows hata kodu 8)",
       {kOpen, kTimeouts, kConnect, refused(kOpenRequest), kCloseConnection, kCloseSession}},
      {WinHttpScript{.failing = "WinHttpSendRequest", .code = 12029},
       "İstek gönderilemedi (Windows hata kodu 12029)",
       joined({{kOpen, kTimeouts, kConnect, kOpenRequest, kSend}, kCloseAll})},
      // What Wine's WinHTTP gives for a redirect from https to http.
      {WinHttpScript{.failing = "WinHttpReceiveResponse", .code = 12156},
       "Sunucudan yanıt alınamadı (Windows hata kodu 12156)",
       joined({{kOpen, kTimeouts, kConnect, kOpenRequest, kSend, kReceive}, kCloseAll})},
      // A connection reset after some blocks: a failed read is never the end
      // of the body, and the part read is dropped.
      {WinHttpScript{.length = 300000,
                     .blocks = {std::string(65536, 'a'), std::string(1000, 'b')},
                     .read_failure = 12030},
       "İndirme kesildi (Windows hata kodu 12030)",
       joined({kUpToTheBody, {kRead, kRead, kRead}, kCloseAll})},
      // Wine 10's WinHTTP passes its secure channel's status on for a reset
      // inside a TLS record (SEC_E_INCOMPLETE_MESSAGE): a code above 2^31 is
      // shown as the unsigned number it is.
      {WinHttpScript{.length = 300000,
                     .blocks = {std::string(65536, 'a')},
                     .read_failure = 0x80090318},
       "İndirme kesildi (Windows hata kodu 2148074264)",
       joined({kUpToTheBody, {kRead, kRead}, kCloseAll})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FakeWinHttp fake(c.script);
    const auto transport = make_winhttp_transport(fake.library());
    const auto got = https_get(*transport, kUrl, {});
    ASSERT_FALSE(got) << "status " << got->status_code << printed(fake.calls());
    EXPECT_EQ(got.error().text, c.text);
    EXPECT_EQ(fake.calls(), c.calls) << printed(fake.calls());
  }
}

}  // namespace
}  // namespace zefora
