#include "setup/posix/posix_launcher.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "common/unique_handle.hpp"

namespace zefora {
namespace {

namespace fs = std::filesystem;

TEST(PosixLauncher, ErrorNumberGivesLaunchResult) {
  const struct {
    int error_number;
    std::int64_t result;
  } cases[] = {
      {0, 42},       {EACCES, 5},   {EPERM, 5}, {ENOENT, 2}, {ENOTDIR, 3}, {ENOMEM, 8},
      {ENOEXEC, 11}, {ETXTBSY, 26}, {EIO, 0},   {E2BIG, 0},  {ELOOP, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(launch_result_for_errno(c.error_number), c.result) << std::strerror(c.error_number);
  }
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view text, fs::perms perms) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, perms);
}

struct FdTraits {
  using Handle = int;
  static constexpr Handle invalid() noexcept { return -1; }
  static void close(Handle fd) noexcept { ::close(fd); }
};

class PosixLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zefora-launch-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    base_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  fs::path base_;
  PosixSetupLauncher launcher_;
};

TEST_F(PosixLaunch, StartsTheFileDetachedWithQuietStreams) {
  const fs::path script = base_ / "ZEFORA_1_setup.exe";
  const fs::path marker = base_ / "marker";
  // The marker appears whole (mv) once the setup has looked at itself.
  write_file(script,
             "#!/bin/sh\n"
             "sid=$(cut -d' ' -f6 /proc/$$/stat)\n"
             "printf '%s %s %s %s %s\\n' \"$ZEFORA_LAUNCH_TEST\" \"$(readlink /proc/$$/fd/0)\" "
             "\"$(readlink /proc/$$/fd/1)\" \"$(readlink /proc/$$/fd/2)\" "
             "\"$([ \"$sid\" = $$ ] && echo own-session)\" > \"$0.tmp\"\n"
             "mv \"$0.tmp\" \"" +
                 marker.string() + "\"\n",
             fs::perms::owner_all);
  ::setenv("ZEFORA_LAUNCH_TEST", "inherited", 1);

  EXPECT_EQ(launcher_.launch(script.string()), 42);
  ::unsetenv("ZEFORA_LAUNCH_TEST");

  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(marker)) << "the started file did not run within 20 s";
  EXPECT_EQ(read_file(marker), "inherited /dev/null /dev/null /dev/null own-session\n");
}

TEST_F(PosixLaunch, FailuresGiveTheirResult) {
  using UniqueFd = UniqueHandle<FdTraits>;
  UniqueFd held_open;
  const struct {
    const char* name;
    std::function<fs::path()> prepare;
    std::int64_t result;
  } cases[] = {
      {"missing file", [&] { return base_ / "missing"; }, 2},
      {"not executable",
       [&] {
         write_file(base_ / "plain", "#!/bin/sh\n", fs::perms::owner_read | fs::perms::owner_write);
         return base_ / "plain";
       },
       5},
      {"a folder",
       [&] {
         fs::create_directory(base_ / "folder");
         return base_ / "folder";
       },
       5},
      {"a file used as a folder",
       [&] {
         write_file(base_ / "file", "x", fs::perms::owner_all);
         return base_ / "file" / "setup";
       },
       3},
      {"no program format",
       [&] {
         write_file(base_ / "garbage", std::string(64, '\x7f'), fs::perms::owner_all);
         return base_ / "garbage";
       },
       11},
      {"still open for writing",
       [&] {
         write_file(base_ / "busy", "#!/bin/sh\n", fs::perms::owner_all);
         held_open.reset(::open((base_ / "busy").c_str(), O_WRONLY | O_CLOEXEC));
         return base_ / "busy";
       },
       26},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(launcher_.launch(c.prepare().string()), c.result);
  }
}

}  // namespace
}  // namespace zefora
