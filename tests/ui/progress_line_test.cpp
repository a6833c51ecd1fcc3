#include "ui/progress_line.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <limits>
#include <string>
#include <vector>

namespace zefora {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(ProgressLine, MegabytesWithOneDecimalTiesToEven) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0.0"},
      {52428, "0.0"},    // 0.04999…
      {52429, "0.1"},    // 0.05000…
      {262144, "0.2"},   // 0.25, a tie: down to the even digit
      {786432, "0.8"},   // 0.75, a tie: up to the even digit
      {2359296, "2.2"},  // 2.25
      {1048576, "1.0"},
      {10485760, "10.0"},
      {5242879, "5.0"},
      {1073741824, "1024.0"},
      {kMax, "17592186044416.0"},  // the count as a 64-bit float is 2^64
      // 2^56 + 3 × 2^18 - 1 becomes the tie 68719476736.75 as a 64-bit float.
      {72057594038714367u, "68719476736.8"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(megabytes_text(c.bytes), c.text) << c.bytes;
}

// The figures are worked out in integers; they must be what printing the
// count as a 64-bit float × 2^-20 with one decimal gives. Ties fall on odd
// multiples of 2^18; around them, at every magnitude (where the conversion
// to a float rounds too), and at random counts.
TEST(ProgressLine, MegabytesAgreeWithTheFloatingPointForm) {
  const auto by_float = [](std::uint64_t bytes) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(bytes) / 1048576.0,
                      std::chars_format::fixed, 1);
    return std::string(buffer, result.ptr);
  };
  // splitmix64: the same counts on every platform.
  std::uint64_t state = 20240611;
  const auto random = [&state] {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  };
  std::vector<std::uint64_t> counts = {kMax, kMax - 1, std::uint64_t{1} << 63};
  for (int width = 1; width <= 46; ++width) {
    for (int i = 0; i < 40; ++i) {
      const std::uint64_t odd = (random() >> (64 - width)) | 1u | (std::uint64_t{1} << (width - 1));
      const std::uint64_t tie = odd << 18;
      // One float step at this magnitude, so that neighbours that become
      // the tie as floats are among the counts.
      const std::uint64_t step = tie >> 52 > 0 ? tie >> 52 : 1;
      for (const std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{1}, step / 2, step})
        counts.insert(counts.end(), {tie - offset, tie + offset});
    }
  }
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t count = random();
    counts.push_back(count >> (random() % 64));
  }
  for (const std::uint64_t bytes : counts)
    ASSERT_EQ(megabytes_text(bytes), by_float(bytes)) << bytes;
}

TEST(ProgressLine, StatusTexts) {
  EXPECT_EQ(download_status_text("1.4.2"), "ZEFORA 1.4.2 indiriliyor…");
  EXPECT_EQ(download_status_text(""), "ZEFORA  indiriliyor…");
  EXPECT_EQ(download_progress_text("1.4.2", 262144, 1048576),
            "ZEFORA 1.4.2 indiriliyor…  0.2 / 1.0 MB");
  EXPECT_EQ(download_progress_text("bilinmiyor", 3145728, 0),
            "ZEFORA bilinmiyor indiriliyor…  3.0 / 0.0 MB");
}

TEST(ProgressLine, PositionIsExactAndSaturates) {
  const struct {
    std::uint64_t received;
    std::uint64_t total;
    std::uint32_t position;
  } cases[] = {
      {0, 0, 0},
      {123456, 0, 0},  // no length announced
      {262144, 1048576, 25},
      {5242879, 10485760, 49},
      {5242880, 10485760, 50},
      {10485760, 10485760, 100},
      {2, 1, 200},                 // more than announced is passed on; the bar clamps
      {42949672, 1, 4294967200u},  // the largest that still fits
      {42949673, 1, 4294967295u},  // saturates instead of wrapping
      {std::uint64_t{1} << 40, 1, 4294967295u},
      {kMax, kMax, 100},  // received × 100 does not overflow
      {kMax / 2, kMax, 49},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(download_position(c.received, c.total), c.position)
        << c.received << " of " << c.total;
  }
}

// Each update is named by its position; "|" ends the run. The result lists
// what was written, in order.
std::vector<std::string> thinned(const std::vector<std::string>& updates) {
  ProgressThinning thinning;
  std::vector<std::string> written;
  for (const std::string& update : updates) {
    const auto line = update == "|"
                          ? thinning.end_run()
                          : thinning.update(update, static_cast<std::uint32_t>(std::stoul(update)));
    if (line)
      written.push_back(*line);
  }
  return written;
}

TEST(ProgressLine, ThinningWritesOneLinePerTenPointsAndTheLastOfARun) {
  using Lines = std::vector<std::string>;
  const struct {
    const char* name;
    Lines updates;
    Lines written;
  } cases[] = {
      {"each step once, then the last held back",
       {"0", "5", "9", "10", "19", "25", "27", "|"},
       {"0", "10", "25", "27"}},
      {"a last update that opened its step is not written twice",
       {"0", "3", "10", "|"},
       {"0", "10"}},
      {"no length announced: the first and the last", {"0", "0", "0", "0", "|"}, {"0", "0"}},
      {"beyond 100 counts as 100",
       {"95", "100", "150", "4294967295", "|"},
       {"95", "100", "4294967295"}},
      {"steps may be skipped", {"2", "57", "58", "|"}, {"2", "57", "58"}},
      {"a new run starts afresh", {"40", "45", "|", "40", "45", "|"}, {"40", "45", "40", "45"}},
      {"nothing held: the end writes nothing", {"|", "30", "|", "|"}, {"30"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(thinned(c.updates), c.written);
  }
}

}  // namespace
}  // namespace zefora
