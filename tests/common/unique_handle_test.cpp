/*
 * Exercises UniqueHandle with plain numbers as handles, where closing one appends it to a shared
 * list that shows which handles were closed, how often and in what order. Several tests put their
 * owners in an inner block, because the destructors run at its closing brace and the list is
 * checked after it. The fixture empties the list before each test, as it outlives them.
 */
#include "common/unique_handle.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace zefora {
namespace {

// Handles are numbers; every close is recorded.
std::vector<int> closed;

struct RecordingTraits {
  using Handle = int;
  // Since -1 stands for an empty owner, it must not show up in the list of closed handles.
  static constexpr Handle invalid() noexcept { return -1; }
  static void close(Handle handle) noexcept { closed.push_back(handle); }
};
using Owner = UniqueHandle<RecordingTraits>;

class UniqueHandleTest : public ::testing::Test {
 protected:
  void SetUp() override { closed.clear(); }
};

TEST_F(UniqueHandleTest, ClosesWhatItOwnsOnceAndNothingElse) {
  {
    Owner empty;
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty.get(), -1);
    Owner owner(7);
    EXPECT_TRUE(owner);
    EXPECT_EQ(owner.get(), 7);
  }
  EXPECT_EQ(closed, std::vector<int>{7});
}

TEST_F(UniqueHandleTest, MoveEmptiesTheSource) {
  {
    Owner first(3);
    Owner second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(first.get(), -1);
    EXPECT_EQ(second.get(), 3);

    Owner third(4);
    third = std::move(second);
    EXPECT_EQ(closed, std::vector<int>{4}) << "the handle moved over is closed";
    EXPECT_FALSE(second);
    EXPECT_EQ(third.get(), 3);

    Owner& same = third;
    third = std::move(same);
    EXPECT_EQ(third.get(), 3) << "moved onto itself";
  }
  // 4 was closed by the move assignment; 3 passed through three owners and is closed once, by the
  // last.
  EXPECT_EQ(closed, (std::vector<int>{4, 3}));
}

TEST_F(UniqueHandleTest, ResetClosesTheOldAndTakesTheNew) {
  Owner owner(5);
  owner.reset(6);
  EXPECT_EQ(closed, std::vector<int>{5});
  EXPECT_EQ(owner.get(), 6);
  owner.reset();
  EXPECT_EQ(closed, (std::vector<int>{5, 6}));
  EXPECT_FALSE(owner);
  owner.reset();
  EXPECT_EQ(closed, (std::vector<int>{5, 6})) << "an empty owner closes nothing";
}

TEST_F(UniqueHandleTest, ReleaseGivesUpWithoutClosing) {
  {
    Owner owner(8);
    EXPECT_EQ(owner.release(), 8);
    EXPECT_FALSE(owner);
    EXPECT_EQ(owner.release(), -1);
  }
  EXPECT_TRUE(closed.empty());
}

}  // namespace
}  // namespace zefora
