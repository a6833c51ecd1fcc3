/*
 * Checks that reading a release manifest stays within a memory allowance, and that running out of
 * it ends in an ordinary failure text. In each run one callback prepares the input and returns the
 * bytes still allowed, and a second does the reading and turns the outcome into text that can be
 * compared.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "json/json_reader.hpp"
#include "setup/release_manifest.hpp"
#include "support/memory_cap.hpp"

namespace zefora {
namespace {

#if ZEFORA_MEMORY_CAPS
using test::kMebibyte;
using test::repeated;

constexpr std::size_t kSize = 30 * kMebibyte;
// Has no outer braces, so that a case can splice it in among other top-level members.
const std::string kEntry =
    R"("platforms":{"windows-x86_64":{"url":"https://a.test/k.exe","signature":"c2ln"}})";

// The failure text, or the three fields (the version by its length and first
// bytes) joined by '|'.
std::string outcome_text(const Outcome<ReleaseInfo>& info) {
  if (!info)
    return info.error().text;
  // Keeps a version of many megabytes comparable. The fallback for an absent one is ten bytes long
  // and so reads 10:bilinmiyor.
  return std::to_string(info->version.size()) + ":" + info->version.substr(0, 12) + "|" +
         info->setup_url + "|" + info->signature_field;
}

struct MemoryCase {
  const char* name;
  // A function rather than a string, so that the large bodies are built row by row and not all at
  // start-up.
  std::function<std::string()> body;
  std::string expected;
};

// Each manifest is about 30 MiB; reading it may take at most four times its
// size and 32 MiB, the body itself included.
const MemoryCase kBoundedCases[] = {
    {"small numbers at the top level", [] { return "[" + repeated("7,", kSize) + "7]"; },
     "Sürüm bilgisinde Windows kurulum bağlantısı yok."},
    {"small numbers in a member nobody reads",
     [] {
       return R"({"version":"1.4.2",)" + kEntry + R"(,"history":[)" + repeated("0,", kSize) + "1]}";
     },
     "5:1.4.2|https://a.test/k.exe|c2ln"},
    {"objects in a member nobody reads",
     [] {
       return R"({"history":[)" + repeated(R"({"n":1,"m":[]},)", kSize) + "{}]," + kEntry + "}";
     },
     "10:bilinmiyor|https://a.test/k.exe|c2ln"},
    {"a name repeated at the top level",
     [] { return "{" + repeated(R"("n":0,)", kSize) + kEntry + "}"; },
     "10:bilinmiyor|https://a.test/k.exe|c2ln"},
    {"the windows entry repeated",
     [] {
       return R"({"platforms":{)" +
              repeated(R"("windows-x86_64":{"url":"https://a.test/k.exe","signature":"c2ln"},)",
                       kSize) +
              R"("windows-x86_64":{"url":"https://a.test/last.exe","signature":"bGFzdA=="}}})";
     },
     "10:bilinmiyor|https://a.test/last.exe|bGFzdA=="},
    {"a version of escapes",
     [] { return R"({"version":")" + repeated("\\u00e9", kSize) + "\"," + kEntry + "}"; },
     "10485760:\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9|https://a.test/k.exe|c2ln"},
    {"a plain version",
     [] { return R"({"version":")" + repeated("v", kSize) + "\"," + kEntry + "}"; },
     "31457280:vvvvvvvvvvvv|https://a.test/k.exe|c2ln"},
    {"a version repeated",
     [] {
       // Each copy carries 1 MiB and the last one counts, so the length is 1048576 and not the
       // sum.
       return "{" + repeated(R"("version":")" + std::string(1 << 20, 'v') + "\",", kSize) + kEntry +
              "}";
     },
     "1048576:vvvvvvvvvvvv|https://a.test/k.exe|c2ln"},
    {"long names with escapes",
     [] { return R"({")" + repeated("\\u006e", kSize) + R"(":1,)" + kEntry + "}"; },
     "10:bilinmiyor|https://a.test/k.exe|c2ln"},
};

TEST(ReadReleaseManifestMemory, NeedsAtMostFourTimesTheManifestAnd32MiB) {
  for (const MemoryCase& c : kBoundedCases) {
    SCOPED_TRACE(c.name);
    HttpsResponse response;
    const auto run = test::run_with_memory_cap(
        [&] {
          // This string is freed when the callback returns, so the copy in response is the one
          // held during the reading. A body of 30 MiB leaves 90 + 32 = 122 MiB on top.
          const std::string body = c.body();
          response = HttpsResponse{200, std::vector<std::uint8_t>(body.begin(), body.end())};
          // The body is in use already: four times its size in all.
          return 3 * std::uint64_t{response.body.size()} + 32 * kMebibyte;
        },
        [&] { return outcome_text(read_release_manifest(response)); });
    EXPECT_TRUE(run.completed) << run.outcome;
    EXPECT_EQ(run.outcome, c.expected);
  }
}

// The reader alone, keeping the manifest's paths: besides the input it holds
// no more than the input's size, however the kept texts are written.
TEST(ReadJsonMemory, KeptTextsTakeNoMoreThanTheInput) {
  static constexpr std::array<std::string_view, 1> kVersion = {"version"};
  static constexpr std::array<JsonPath, 1> kPaths = {kVersion};
  // Pairs each text with its decoded length. The first meets its one escape after 30 MiB of plain
  // bytes, giving kSize + 1; in the second, two bytes become one; in the third, the later version
  // replaces the earlier.
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {R"({"version":")" + repeated("v", kSize) + "\\n\"}", kSize + 1},
      {R"({"version":")" + repeated("\\n", kSize) + "\"}", kSize / 2},
      {R"({"version":"a","version":")" + repeated("w", kSize / 2) + "\\t\"}", kSize / 2 + 1},
  };
  for (const auto& [text, kept_size] : cases) {
    const auto run = test::run_with_memory_cap(
        [&] { return std::uint64_t{text.size()} + 4 * kMebibyte; },
        [&] {
          const auto document = read_json(text, kPaths);
          const auto version = JsonLookup(document ? &*document : nullptr)["version"].string();
          // A missing version gives 0, which is none of the expected sizes.
          return std::to_string(version ? version->size() : 0);
        });
    EXPECT_TRUE(run.completed) << run.outcome;
    EXPECT_EQ(run.outcome, std::to_string(kept_size));
  }
}

// Allows 8 MiB for texts that need more: even 64 MiB of six-byte escapes decode to about 21 MiB.
TEST(ReadReleaseManifestMemory, RunningOutIsTheManifestsFailureText) {
  // The third body cuts the two closing braces off kEntry to add a second, huge url to the windows
  // entry, then closes all three objects.
  const std::vector<std::string> bodies = {
      R"({"version":")" + repeated("v", 64 * kMebibyte) + "\"," + kEntry + "}",
      R"({"version":")" + repeated("\\u00e9", 64 * kMebibyte) + "\"," + kEntry + "}",
      "{" + kEntry.substr(0, kEntry.size() - 2) + R"(,"url":")" + repeated("u", 64 * kMebibyte) +
          "\"}}}",
  };
  for (const std::string& text : bodies) {
    HttpsResponse response;
    const auto run = test::run_with_memory_cap(
        [&] {
          response = HttpsResponse{200, std::vector<std::uint8_t>(text.begin(), text.end())};
          return 8 * kMebibyte;
        },
        [&] { return outcome_text(read_release_manifest(response)); });
    EXPECT_TRUE(run.completed) << run.outcome;
    EXPECT_EQ(run.outcome, "Sürüm bilgisi okunamadı: out of memory");
  }
}
#endif

}  // namespace
}  // namespace zefora
