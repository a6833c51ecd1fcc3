#include "common/posix/posix_handles.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace zefora {
namespace {

bool is_open(int descriptor) {
  return ::fcntl(descriptor, F_GETFD) != -1;
}

// The failure's errno, captured before the owner closes, is what a caller
// still reads afterwards, also when close itself fails (EBADF).
TEST(UniqueFd, ClosesAndKeepsTheErrnoOfTheFailure) {
  const struct {
    const char* name;
    std::function<int()> descriptor;
    bool open_before;
  } cases[] = {
      {"an open descriptor", [] { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }, true},
      {"a descriptor closed elsewhere",
       [] {
         const int descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
         ::close(descriptor);
         return descriptor;
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int descriptor = c.descriptor();
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(is_open(descriptor), c.open_before);
    {
      UniqueFd owner(descriptor);
      ASSERT_EQ(::open("/nonexistent/zefora", O_RDONLY), -1);
      ASSERT_EQ(errno, ENOENT);
    }
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(is_open(descriptor));
  }
}

}  // namespace
}  // namespace zefora
