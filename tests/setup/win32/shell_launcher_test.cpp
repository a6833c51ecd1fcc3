#include "setup/win32/shell_launcher.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <optional>
#include <string>

#include "setup/staging.hpp"
#include "setup/win32/win32_staging.hpp"
#include "support/file_bytes.hpp"
#include "support/win32/child_program.hpp"
#include "support/win32/scratch_folder.hpp"

namespace zefora {
namespace {

using test::bytes_of;
using test::read_file;
using testing_support::ChildProgram;
using testing_support::ScratchFolder;
using testing_support::TemporaryDirectoryOverride;
using testing_support::wait_for_file;
using testing_support::wide_path;

class MarkerVariable {
 public:
  explicit MarkerVariable(const std::string& path) {
    SetEnvironmentVariableW(L"ZEFORA_TEST_SETUP_MARKER", wide_path(path).c_str());
  }
  ~MarkerVariable() { SetEnvironmentVariableW(L"ZEFORA_TEST_SETUP_MARKER", nullptr); }
  MarkerVariable(const MarkerVariable&) = delete;
  MarkerVariable& operator=(const MarkerVariable&) = delete;
};

// The staged setup is held for reading only while it is started: the start
// can still read it.
TEST(ShellLauncher, StartsTheStagedSetup) {
  const std::string bytes = read_file(wide_path(ZEFORA_TEST_SETUP_PROGRAM));
  ScratchFolder scratch;
  TemporaryDirectoryOverride override_tmp(scratch.path());
  const auto staged = stage_setup_file(*make_win32_staging(), bytes_of(bytes), "3.0.0-test");
  ASSERT_TRUE(staged) << staged.error().text;
  ASSERT_TRUE(staged->hold);
  const std::string marker = scratch / "başladı.txt";
  MarkerVariable variable(marker);

  const std::int64_t result = make_shell_launcher()->launch(*staged);

  EXPECT_GT(result, 32);
  ASSERT_TRUE(wait_for_file(marker, std::chrono::seconds(60))) << "the setup did not run";
  EXPECT_EQ(read_file(wide_path(marker)), staged->full_path);
}

TEST(ShellLauncher, MissingFileGivesFileNotFound) {
  ScratchFolder scratch;
  const auto launcher = make_shell_launcher();
  const StagedSetup missing{scratch / "ZEFORA_yok_setup.exe", nullptr};

  EXPECT_EQ(launcher->launch(missing), 2);
  EXPECT_EQ(launch_setup(*launcher, missing), (LaunchOutcome{LaunchOutcome::Kind::kFailed, 2}));
}

// Another program of the same user (file_swapper_main.cpp) waits until the
// staged file has its full size and then tries again and again to put
// itself in its place, until the setup has been started: what starts is the
// verified setup, or staging refuses the file and nothing starts. The
// swapper, when started, writes "impostor" into the marker.
TEST(ShellLauncher, AFileSwappedAroundTheStartIsNeverStarted) {
  const std::string bytes = read_file(wide_path(ZEFORA_TEST_SETUP_PROGRAM));
  for (const char* attack : {"rename", "replace", "overwrite"}) {
    SCOPED_TRACE(attack);
    ScratchFolder scratch;
    TemporaryDirectoryOverride override_tmp(scratch.path());
    const std::string marker = scratch / "başladı.txt";
    MarkerVariable variable(marker);
    // A staging folder of an earlier run, which the swapper watches.
    ASSERT_TRUE(CreateDirectoryW(wide_path(scratch / "zefora-kurulum").c_str(), nullptr));
    const std::string path = scratch / "zefora-kurulum\\ZEFORA_3.0.0-test_setup.exe";
    ChildProgram swapper(
        ZEFORA_TEST_FILE_SWAPPER,
        {"race", attack, path, std::to_string(bytes.size()), ZEFORA_TEST_FILE_SWAPPER});
    ASSERT_TRUE(wait_for_file(path + ".ready", std::chrono::seconds(60)))
        << "the swapper did not start watching";

    auto staged = stage_setup_file(*make_win32_staging(), bytes_of(bytes), "3.0.0-test");
    std::int64_t result = 0;
    if (staged) {
      result = make_shell_launcher()->launch(*staged);
      staged->hold.reset();
    }
    test::write_file(wide_path(path + ".stop"), "");
    const std::optional<DWORD> swapped = swapper.wait(60000);

    ASSERT_TRUE(swapped) << "the swapper did not end within 60 s";
    if (!staged) {
      const std::string& text = staged.error().text;
      EXPECT_TRUE(text == kStagedFileChangedText || text.starts_with("Dosya yazılamadı: ")) << text;
      continue;
    }
    EXPECT_GT(result, 32);
    ASSERT_TRUE(wait_for_file(marker, std::chrono::seconds(60))) << "nothing ran";
    EXPECT_EQ(read_file(wide_path(marker)), staged->full_path);
  }
}

}  // namespace
}  // namespace zefora
