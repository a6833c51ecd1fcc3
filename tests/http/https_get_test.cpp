#include "http/https_get.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_transport.hpp"

namespace zefora {
namespace {

using test::ScriptedTransport;
using test::TransportScript;
using test::TransportStep;
using Calls = std::vector<std::string>;

const std::string kSession = "open_session ZEFORA-Kurulum/1.0.0";
const std::string kTimeouts = "set_timeouts 15000 15000 30000 60000";
const std::string kRead = "read 65536";

std::vector<std::uint8_t> bytes(std::size_t count, std::uint8_t value) {
  return std::vector<std::uint8_t>(count, value);
}

struct FailureCase {
  std::string name;
  std::string url;
  TransportScript script;
  std::string expected_text;
  Calls expected_calls;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name << " " << c.url;
}

TransportScript failing(TransportStep step, WindowsCode code) {
  TransportScript script;
  script.fail_step = step;
  script.fail_code = code;
  return script;
}

TransportScript read_failing_after_blocks() {
  TransportScript script = failing(TransportStep::kRead, 12030);
  script.content_length = 300000;
  script.blocks = {bytes(65536, 1), bytes(65536, 2), bytes(1000, 3)};
  return script;
}

// Memory runs out inside the step, as an allocation in the platform layer does.
TransportScript exhausted(TransportScript script) {
  script.exhausted = true;
  return script;
}

class HttpsGetFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(HttpsGetFailure, GivesTheStepsTextAndClosesWhatWasOpened) {
  const FailureCase& c = GetParam();
  ScriptedTransport transport(c.script);
  std::size_t observed = 0;
  const auto result =
      https_get(transport, c.url, [&](std::uint64_t, std::uint64_t) { ++observed; });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, c.expected_text);
  EXPECT_EQ(transport.calls(), c.expected_calls);
  // Only blocks read before a failing read are reported.
  const std::size_t blocks_before =
      c.script.fail_step == TransportStep::kRead ? c.script.blocks.size() : 0;
  EXPECT_EQ(observed, blocks_before);
}

INSTANTIATE_TEST_SUITE_P(
    EveryStep, HttpsGetFailure,
    testing::Values(
        FailureCase{"rejected address opens nothing",
                    "http://server/a",
                    {},
                    "Yalnızca https adresleri destekleniyor: http://server/a",
                    {}},
        FailureCase{"bad port opens nothing", "https://server:65536/a", {}, "Geçersiz port", {}},
        FailureCase{"session",
                    "https://server:444/a",
                    failing(TransportStep::kOpenSession, 12345),
                    "Bağlantı oturumu açılamadı (Windows hata kodu 12345)",
                    {kSession}},
        FailureCase{"connect names the host only",
                    "https://server:444/a?x=1",
                    failing(TransportStep::kConnect, 12029),
                    "server adresine bağlanılamadı (Windows hata kodu 12029)",
                    {kSession, kTimeouts, "connect server 444", "close session"}},
        FailureCase{"connect with an empty host",
                    "https://:444/a",
                    failing(TransportStep::kConnect, 12005),
                    " adresine bağlanılamadı (Windows hata kodu 12005)",
                    {kSession, kTimeouts, "connect  444", "close session"}},
        FailureCase{"connect to a host that looks like a placeholder",
                    "https://{}/a",
                    failing(TransportStep::kConnect, 12007),
                    "{} adresine bağlanılamadı (Windows hata kodu 12007)",
                    {kSession, kTimeouts, "connect {} 443", "close session"}},
        FailureCase{"open request",
                    "https://server/a/b",
                    failing(TransportStep::kOpenRequest, 6),
                    "İstek oluşturulamadı (Windows hata kodu 6)",
                    {kSession, kTimeouts, "connect server 443", "open_request /a/b",
                     "close connection", "close session"}},
        FailureCase{"send, largest code unsigned",
                    "https://server",
                    failing(TransportStep::kSend, 4294967295u),
                    "İstek gönderilemedi (Windows hata kodu 4294967295)",
                    {kSession, kTimeouts, "connect server 443", "open_request /", "send",
                     "close request", "close connection", "close session"}},
        FailureCase{"receive",
                    "https://server/",
                    failing(TransportStep::kReceive, 12002),
                    "Sunucudan yanıt alınamadı (Windows hata kodu 12002)",
                    {kSession, kTimeouts, "connect server 443", "open_request /", "send",
                     "receive_response", "close request", "close connection", "close session"}},
        FailureCase{"read after several blocks",
                    "https://server/setup.exe",
                    read_failing_after_blocks(),
                    "İndirme kesildi (Windows hata kodu 12030)",
                    {kSession, kTimeouts, "connect server 443", "open_request /setup.exe", "send",
                     "receive_response", "query status_code", "query content_length", kRead, kRead,
                     kRead, kRead, "close request", "close connection", "close session"}},
        FailureCase{"memory runs out opening the session",
                    "https://server/",
                    exhausted(failing(TransportStep::kOpenSession, 0)),
                    "İndirme kesildi (Windows hata kodu 8)",
                    {kSession}},
        FailureCase{"memory runs out sending",
                    "https://server/",
                    exhausted(failing(TransportStep::kSend, 0)),
                    "İndirme kesildi (Windows hata kodu 8)",
                    {kSession, kTimeouts, "connect server 443", "open_request /", "send",
                     "close request", "close connection", "close session"}},
        FailureCase{"memory runs out reading after several blocks",
                    "https://server/setup.exe",
                    exhausted(read_failing_after_blocks()),
                    "İndirme kesildi (Windows hata kodu 8)",
                    {kSession, kTimeouts, "connect server 443", "open_request /setup.exe", "send",
                     "receive_response", "query status_code", "query content_length", kRead, kRead,
                     kRead, kRead, "close request", "close connection", "close session"}}),
    [](const testing::TestParamInfo<FailureCase>& param_info) {
      std::string name;
      for (char ch : param_info.param.name)
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

struct Observation {
  std::uint64_t received;
  std::uint64_t total;
  friend bool operator==(const Observation&, const Observation&) = default;
};

TEST(HttpsGet, ReadsEveryBlockAndReportsAfterEachOne) {
  TransportScript script;
  script.status_code = 404;
  script.content_length = 70000;
  script.blocks = {bytes(65536, 'a'), bytes(100, 'b'), bytes(3, 'c')};
  ScriptedTransport transport(script);
  std::vector<Observation> observed;
  const auto result =
      https_get(transport, "https://server:444/a/b?x=1#top", [&](std::uint64_t r, std::uint64_t t) {
        observed.push_back({r, t});
      });

  ASSERT_TRUE(result.has_value()) << result.error().text;
  EXPECT_EQ(result->status_code, 404u);
  std::vector<std::uint8_t> expected = bytes(65536, 'a');
  expected.insert(expected.end(), 100, 'b');
  expected.insert(expected.end(), 3, 'c');
  EXPECT_EQ(result->body, expected);
  EXPECT_EQ(observed, (std::vector<Observation>{{65536, 70000}, {65636, 70000}, {65639, 70000}}));
  EXPECT_EQ(transport.calls(),
            (Calls{kSession, kTimeouts, "connect server 444", "open_request /a/b?x=1#top", "send",
                   "receive_response", "query status_code", "query content_length", kRead, kRead,
                   kRead, kRead, "close request", "close connection", "close session"}));
}

TEST(HttpsGet, FailedQueriesAndRefusedTimeoutsAreNoFailure) {
  TransportScript script;
  script.timeouts_accepted = false;
  script.status_code = std::nullopt;
  script.content_length = std::nullopt;
  script.blocks = {bytes(10, 'x')};
  ScriptedTransport transport(script);
  std::vector<Observation> observed;
  const auto result =
      https_get(transport, "https://server/", [&](std::uint64_t r, std::uint64_t t) {
        observed.push_back({r, t});
      });

  ASSERT_TRUE(result.has_value()) << result.error().text;
  EXPECT_EQ(result->status_code, 0u);
  EXPECT_EQ(result->body, bytes(10, 'x'));
  EXPECT_EQ(observed, (std::vector<Observation>{{10, 0}}));
}

TEST(HttpsGet, EmptyBodyWithoutObserver) {
  TransportScript script;
  script.status_code = 204;
  ScriptedTransport transport(script);
  const auto result = https_get(transport, "https://server/", {});
  ASSERT_TRUE(result.has_value()) << result.error().text;
  EXPECT_EQ(result->status_code, 204u);
  EXPECT_TRUE(result->body.empty());
  EXPECT_EQ(transport.calls().back(), "close session");
}

TEST(HttpsGet, ReservesTheAnnouncedLengthUpTo64MiB) {
  struct Case {
    std::optional<std::uint64_t> announced;
    std::size_t capacity;
  };
  for (const Case& c :
       {Case{std::nullopt, 0}, Case{0, 0}, Case{1000, 1000}, Case{67108864, 67108864},
        Case{67108865, 67108864}, Case{kSetupBodyLimit, 67108864}}) {
    TransportScript script;
    script.content_length = c.announced;
    ScriptedTransport transport(script);
    const auto result = https_get(transport, "https://server/", {});
    ASSERT_TRUE(result.has_value()) << result.error().text;
    EXPECT_EQ(result->body.capacity(), c.capacity) << "announced " << c.announced.value_or(0);
  }
}

TEST(HttpsGet, BodyPastTheReservationGrowsOnceToTheAnnouncedLength) {
  // 64 MiB and three more blocks announced; the body must end in one buffer of
  // exactly the announced size instead of a doubled one.
  constexpr std::uint32_t kAnnounced = 67108864 + 3 * 65536;
  TransportScript script;
  script.content_length = kAnnounced;
  script.blocks.assign(kAnnounced / 65536, std::vector<std::uint8_t>(65536, 0x5A));
  ScriptedTransport transport(script);
  const auto result = https_get(transport, "https://server/", {});
  ASSERT_TRUE(result.has_value()) << result.error().text;
  EXPECT_EQ(result->body.size(), kAnnounced);
  EXPECT_EQ(result->body.capacity(), kAnnounced);
}

// A limit small enough to reach in a test, and not a power of two, so that
// room doubled past it would show.
constexpr std::uint64_t kSmallLimit = 200000;

struct LimitCase {
  std::string name;
  std::uint64_t limit;
  TransportScript script;
  bool beyond;                  // stopped at the limit
  Calls expected_reads;         // the calls between the length query and the closes
  std::uint64_t last_observed;  // body length at the last report, 0 for none
};

void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << c.name;
}

TransportScript announcing(std::uint32_t status, std::optional<std::uint64_t> length,
                           std::vector<std::vector<std::uint8_t>> blocks, bool endless = false) {
  TransportScript script;
  script.status_code = status;
  script.content_length = length;
  script.blocks = std::move(blocks);
  script.endless = endless;
  return script;
}

class HttpsGetLimit : public testing::TestWithParam<LimitCase> {};

// The body never holds more than the limit: a longer one, announced or sent,
// stops the transfer, which hands back the status it read and no body; one
// of exactly the limit is complete once a read beyond it brings nothing.
TEST_P(HttpsGetLimit, KeepsNoMoreThanTheLimitAndHandsBackTheStatus) {
  const LimitCase& c = GetParam();
  ScriptedTransport transport(c.script);
  std::uint64_t last_observed = 0;
  const auto result = https_get(
      transport, "https://server/", [&](std::uint64_t r, std::uint64_t) { last_observed = r; },
      c.limit);
  ASSERT_TRUE(result.has_value()) << result.error().text;
  EXPECT_EQ(result->status_code, c.script.status_code);
  EXPECT_EQ(result->body_beyond_limit, c.beyond);
  if (c.beyond) {
    EXPECT_EQ(result->body.size(), 0u);
    // What came of the body is given back, not kept as room.
    EXPECT_EQ(result->body.capacity(), 0u);
  } else {
    EXPECT_EQ(result->body.size(), c.last_observed);
    // Grown by doubling, but never into room past the limit.
    EXPECT_LE(result->body.capacity(), c.limit);
  }
  EXPECT_EQ(last_observed, c.last_observed);
  Calls expected = {kSession, kTimeouts,          "connect server 443", "open_request /",
                    "send",   "receive_response", "query status_code",  "query content_length"};
  expected.insert(expected.end(), c.expected_reads.begin(), c.expected_reads.end());
  expected.insert(expected.end(), {"close request", "close connection", "close session"});
  EXPECT_EQ(transport.calls(), expected);
}

const Calls kReadsToSmallLimit = {kRead, kRead, kRead, "read 3392", "read 1"};

std::vector<std::vector<std::uint8_t>> small_limit_blocks(std::size_t last) {
  return {bytes(65536, 1), bytes(65536, 2), bytes(65536, 3), bytes(last, 4)};
}

INSTANTIATE_TEST_SUITE_P(
    AnnouncedOrSent, HttpsGetLimit,
    testing::Values(LimitCase{"setup announced as 2^40 bytes, nothing read or reserved",
                              kSetupBodyLimit,
                              announcing(200, std::uint64_t{1} << 40, {bytes(10, 1)}),
                              true,
                              {},
                              0},
                    LimitCase{"setup announced one byte past 2 GiB",
                              kSetupBodyLimit,
                              announcing(200, kSetupBodyLimit + 1, {bytes(10, 1)}),
                              true,
                              {},
                              0},
                    LimitCase{"setup answered 404 announcing one byte past 2 GiB",
                              kSetupBodyLimit,
                              announcing(404, kSetupBodyLimit + 1, {bytes(10, 1)}),
                              true,
                              {},
                              0},
                    LimitCase{"setup answered 404 announcing 2 GiB",
                              kSetupBodyLimit,
                              announcing(404, kSetupBodyLimit, {bytes(100, 1)}),
                              false,
                              {kRead, kRead},
                              100},
                    LimitCase{"announced beyond 64 bits",
                              kSmallLimit,
                              announcing(200, UINT64_MAX, {bytes(10, 1)}),
                              true,
                              {},
                              0},
                    LimitCase{"answered 404 announcing one byte past the limit",
                              kSmallLimit,
                              announcing(404, kSmallLimit + 1, small_limit_blocks(3392)),
                              true,
                              {},
                              0},
                    LimitCase{"unannounced and endless", kSmallLimit,
                              announcing(200, std::nullopt, {bytes(65536, 1)}, true), true,
                              kReadsToSmallLimit, 200000},
                    LimitCase{"answered 404, unannounced and endless", kSmallLimit,
                              announcing(404, std::nullopt, {bytes(65536, 1)}, true), true,
                              kReadsToSmallLimit, 200000},
                    LimitCase{"announced short, sent endless", kSmallLimit,
                              announcing(200, 1000, {bytes(65536, 1)}, true), true,
                              kReadsToSmallLimit, 200000},
                    LimitCase{"exactly the limit, unannounced", kSmallLimit,
                              announcing(200, std::nullopt, small_limit_blocks(3392)), false,
                              kReadsToSmallLimit, 200000},
                    LimitCase{"exactly the limit, announced", kSmallLimit,
                              announcing(200, kSmallLimit, small_limit_blocks(3392)), false,
                              kReadsToSmallLimit, 200000},
                    LimitCase{"answered 404 with exactly the limit, announced", kSmallLimit,
                              announcing(404, kSmallLimit, small_limit_blocks(3392)), false,
                              kReadsToSmallLimit, 200000},
                    LimitCase{"one byte short of the limit", kSmallLimit,
                              announcing(200, std::nullopt, small_limit_blocks(3391)), false,
                              kReadsToSmallLimit, 199999},
                    LimitCase{"answered 404 one byte short of the limit, announced", kSmallLimit,
                              announcing(404, kSmallLimit - 1, small_limit_blocks(3391)), false,
                              kReadsToSmallLimit, 199999}),
    [](const testing::TestParamInfo<LimitCase>& param_info) {
      std::string name;
      for (char ch : param_info.param.name)
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

// Growth through powers of two lands on a limit of a power of two from half
// of it, whatever the first block was: the largest move copies half the limit.
TEST(HttpsGet, GrowsThroughPowersOfTwoUpToTheLimit) {
  struct Case {
    std::uint64_t size, adding, limit, room;
  };
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  const Case cases[] = {
      {0, 16384, kSetupBodyLimit, 16384},
      {0, 49152, kSetupBodyLimit, 65536},
      {49152, 16384, kSetupBodyLimit, 131072},
      {kGiB, 65536, kSetupBodyLimit, 2 * kGiB},
      // Three quarters of the limit (a first block of 3 x 16 KiB, doubled)
      // is never a size the body moves from.
      {3 * (kGiB / 4), 65536, kSetupBodyLimit, 2 * kGiB},
      {kGiB / 2 + 1, 1, kSetupBodyLimit, 2 * kGiB},
      {131072, 65536, 200000, 200000},
      {kManifestBodyLimit / 2, 65536, kManifestBodyLimit, kManifestBodyLimit},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(grown_room(c.size, c.adding, c.limit), c.room)
        << "size " << c.size << " adding " << c.adding << " limit " << c.limit;
  }
}

// The read that finds out whether more than the limit comes can fail too.
TEST(HttpsGet, ReadBeyondTheLimitFailsWithItsCode) {
  TransportScript script = failing(TransportStep::kRead, 12030);
  script.blocks = small_limit_blocks(3392);
  ScriptedTransport transport(script);
  const auto result = https_get(transport, "https://server/", {}, kSmallLimit);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, "İndirme kesildi (Windows hata kodu 12030)");
  const Calls& calls = transport.calls();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[calls.size() - 4], "read 1");
}

// The blocks handed over are the bytes each read appended, taken from the
// body, before the progress report of the same block: together exactly the
// body returned, whether a read lands in the body's reserved room or goes
// through a block of its own, and whatever a read leaves past its count.
TEST(HttpsGet, HandsOverEachAppendedBlockAsItLiesInTheBody) {
  struct Case {
    std::string name;
    std::optional<std::uint32_t> announced;
  };
  for (const Case& c :
       {Case{"reserved to the announced length", 200000}, Case{"nothing announced", std::nullopt},
        Case{"less announced than comes", 70000}}) {
    SCOPED_TRACE(c.name);
    TransportScript script;
    script.content_length = c.announced;
    script.scribbles = true;
    std::vector<std::uint8_t> expected;
    for (const std::size_t size : {std::size_t{1}, std::size_t{65536}, std::size_t{7},
                                   std::size_t{4096}, std::size_t{65535}, std::size_t{30000}}) {
      std::vector<std::uint8_t> block(size);
      for (std::size_t i = 0; i < size; ++i)
        block[i] = static_cast<std::uint8_t>((expected.size() + i) % 253);
      expected.insert(expected.end(), block.begin(), block.end());
      script.blocks.push_back(std::move(block));
    }
    ScriptedTransport transport(script);
    std::vector<std::uint8_t> handed;
    std::vector<std::string> order;
    const auto result = https_get(
        transport, "https://server/",
        [&](std::uint64_t received, std::uint64_t) {
          order.push_back("progress " + std::to_string(received));
        },
        kSetupBodyLimit,
        [&](std::span<const std::uint8_t> appended) {
          handed.insert(handed.end(), appended.begin(), appended.end());
          order.push_back("block " + std::to_string(handed.size()));
        });

    ASSERT_TRUE(result.has_value()) << result.error().text;
    EXPECT_TRUE(result->body == expected) << "body of " << result->body.size() << " bytes";
    EXPECT_TRUE(handed == result->body) << "handed over " << handed.size() << " bytes";
    EXPECT_EQ(order, (std::vector<std::string>{
                         "block 1", "progress 1", "block 65537", "progress 65537", "block 65544",
                         "progress 65544", "block 69640", "progress 69640", "block 135175",
                         "progress 135175", "block 165175", "progress 165175"}));
  }
}

TEST(HttpsGet, FailedReadHandsOverOnlyTheBlocksBeforeIt) {
  TransportScript script = read_failing_after_blocks();
  script.scribbles = true;
  ScriptedTransport transport(script);
  std::size_t handed = 0;
  const auto result =
      https_get(transport, "https://server/", {}, kSetupBodyLimit,
                [&](std::span<const std::uint8_t> appended) { handed += appended.size(); });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, "İndirme kesildi (Windows hata kodu 12030)");
  EXPECT_EQ(handed, 65536u + 65536u + 1000u);
}

}  // namespace
}  // namespace zefora
