#include "http/posix/body_pages.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zefora {
namespace {

const std::size_t kPage = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
constexpr std::size_t kMiB = std::size_t{1} << 20;

// How many bytes of the whole pages in [from, to) of `body`'s storage are
// present, by mincore.
std::size_t present_bytes(const std::vector<std::uint8_t>& body, std::size_t from, std::size_t to) {
  const auto start = reinterpret_cast<std::uintptr_t>(body.data());
  const std::uintptr_t first = (start + from + kPage - 1) / kPage * kPage;
  const std::uintptr_t last = (start + to) / kPage * kPage;
  if (last <= first)
    return 0;
  std::vector<unsigned char> resident((last - first) / kPage);
  EXPECT_EQ(mincore(reinterpret_cast<void*>(first), last - first, resident.data()), 0);
  std::size_t count = 0;
  for (unsigned char page : resident)
    count += (page & 1) != 0 ? kPage : 0;
  return count;
}

// Storage of 64 MiB is beyond malloc's largest heap threshold, so it comes
// fresh from mmap with no page present.
TEST(BodyPages, MakesPresentOnlyTheRoomJustAheadOfTheBody) {
  std::vector<std::uint8_t> body;
  body.reserve(64 * kMiB);
  body.resize(kMiB);
  ASSERT_EQ(present_bytes(body, kMiB + kPage, 64 * kMiB), 0u);

  BodyPages pages;
  const std::size_t reach = kMiB + 65536 + BodyPages::kAhead;
  pages.prepare(body, 65536);
  // Ahead of the body as far as the next block and kAhead, and no further:
  // the rest of a large reservation stays untouched.
  EXPECT_GE(present_bytes(body, kMiB + kPage, reach - kPage), reach - kMiB - 3 * kPage);
  EXPECT_EQ(present_bytes(body, reach + kPage, 64 * kMiB), 0u);

  // Once the body has grown into that, the next stretch follows.
  body.resize(reach - 4096);
  pages.prepare(body, 65536);
  const std::size_t next = reach - 4096 + 65536 + BodyPages::kAhead;
  EXPECT_GE(present_bytes(body, reach, next - kPage), next - reach - 3 * kPage);
  EXPECT_EQ(present_bytes(body, next + kPage, 64 * kMiB), 0u);
}

TEST(BodyPages, ReachesTheEndOfTheRoom) {
  std::vector<std::uint8_t> body;
  body.reserve(64 * kMiB);
  body.resize(64 * kMiB - 100000);
  BodyPages pages;
  pages.prepare(body, 65536);
  EXPECT_GE(present_bytes(body, body.size(), 64 * kMiB), 100000 - 2 * kPage);
  // Full: there is nothing left to prepare, and nothing to fail.
  body.resize(64 * kMiB);
  pages.prepare(body, 65536);
  EXPECT_EQ(body.capacity(), 64 * kMiB);
}

}  // namespace
}  // namespace zefora
