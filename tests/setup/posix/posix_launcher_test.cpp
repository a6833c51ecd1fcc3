/*
 * Starts real scripts through the POSIX launcher and checks what they see and which file runs.
 * Each test writes a program into a temporary folder, holds it open as a StagedSetup and launches
 * it. The launcher does not wait for the program, so a started script reports by creating a marker
 * file, and the test waits for that before reading it. Tests that change descriptors or signals do
 * so in a forked child, which keeps the test process itself unchanged.
 */
#include "setup/posix/posix_launcher.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "common/posix/posix_handles.hpp"
#include "setup/posix/posix_staging.hpp"
#include "support/file_bytes.hpp"
#include "support/forked_child.hpp"
#include "support/marker_script.hpp"

namespace zefora {
namespace {

namespace fs = std::filesystem;

// The results have to fit a scale where values above 32 mean started and 5 means refused. Error
// numbers up to 32 therefore pass unchanged, except EIO, which is 5 and becomes -5. Larger ones
// are negated: EDOM is 33 and would otherwise look like a success, so it becomes -33. 0, no error,
// becomes 42.
TEST(PosixLauncher, ErrorNumberGivesLaunchResult) {
  const struct {
    int error_number;
    std::int64_t result;
  } cases[] = {
      {0, 42},      {EACCES, 13}, {EPERM, 1},     {ENOENT, 2}, {ENOTDIR, 20},
      {ENOMEM, 12}, {ENOEXEC, 8}, {ETXTBSY, 26},  {EPIPE, 32}, {EIO, -5},
      {EDOM, -33},  {ELOOP, -40}, {ELIBBAD, -80},
  };
  for (const auto& c : cases)
    EXPECT_EQ(launch_result_for_errno(c.error_number), c.result) << std::strerror(c.error_number);
}

using test::read_file;

// `text` as a file that `perms` lets run or not.
void write_program(const fs::path& path, std::string_view text, fs::perms perms) {
  test::write_file(path, text);
  fs::permissions(path, perms);
}

// `path` held as staging holds a written file: open for reading only.
StagedSetup held(const fs::path& path) {
  // Read-only matters: Linux refuses to execute a file that is open for writing, as the ETXTBSY
  // case below shows.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns one.
  EXPECT_TRUE(file) << path << ": " << std::strerror(errno);
  // The descriptor moves into the hold, so it stays open as long as the StagedSetup lives.
  return StagedSetup{path.string(), std::make_unique<PosixSetupFileHold>(std::move(file))};
}

// Gives each test a fresh folder and a launcher built with its defaults.
class PosixLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the string must be writable and holds the
    // real folder name only after the call.
    std::string pattern = (fs::temp_directory_path() / "zefora-launch-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    base_ = pattern;
  }
  void TearDown() override {
    // Errors while cleaning up are dropped, so leftovers in the temporary folder do not fail a
    // test.
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  fs::path base_;
  PosixSetupLauncher launcher_;
};

TEST_F(PosixLaunch, StartsTheFileDetachedWithQuietStreams) {
  const fs::path script = base_ / "ZEFORA_1_setup.exe";
  const fs::path marker = base_ / "marker";
  // The marker appears whole (mv) once the setup has looked at itself; its
  // $0 names the descriptor it was started through.
  write_program(
      script,
      "#!/bin/sh\n"
      "sid=$(cut -d' ' -f6 /proc/$$/stat)\n"
      "printf '%s %s %s %s %s %s\\n' \"$ZEFORA_LAUNCH_TEST\" \"$(readlink /proc/$$/fd/0)\" "
      "\"$(readlink /proc/$$/fd/1)\" \"$(readlink /proc/$$/fd/2)\" "
      "\"$([ \"$sid\" = $$ ] && echo own-session)\" \"$(readlink -f \"$0\")\" > \"" +
          marker.string() +
          ".tmp\"\n"
          "mv \"" +
          marker.string() + ".tmp\" \"" + marker.string() + "\"\n",
      fs::perms::owner_all);
  ::setenv("ZEFORA_LAUNCH_TEST", "inherited", 1);

  // The variable is set before the launch and removed right after it. The script still sees it,
  // because a process gets its own copy of the environment when it starts.
  EXPECT_EQ(launcher_.launch(held(script)), 42);
  ::unsetenv("ZEFORA_LAUNCH_TEST");

  ASSERT_TRUE(test::wait_for_marker(marker)) << "the started file did not run within 20 s";
  // The script compares its session number, field 6 of its stat file, with its own process number;
  // they are equal only for the leader of a session. A script left in the session of the test
  // would print nothing in that place.
  EXPECT_EQ(read_file(marker),
            "inherited /dev/null /dev/null /dev/null own-session " + script.string() + "\n");
}

TEST_F(PosixLaunch, StartsTheHeldFileWhateverItsNameLeadsToNow) {
  const fs::path folder = base_ / "zefora-kurulum";
  const fs::path script = folder / "ZEFORA_1_setup.exe";
  const fs::path marker = base_ / "marker";
  // Each change runs after the file has been opened and before it is launched. An open descriptor
  // follows the file and not its name, so removing or renaming must make no difference. The
  // replacement programs write "other", which tells a start by path apart from a start by
  // descriptor.
  const struct {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"name removed", [&] { fs::remove(script); }},
      {"another program under the name",
       [&] {
         fs::rename(script, base_ / "moved");
         write_program(script, test::marker_script("other", marker), fs::perms::owner_all);
       }},
      {"another folder under the folder's name",
       [&] {
         fs::rename(folder, base_ / "moved-folder");
         fs::create_directory(folder);
         write_program(script, test::marker_script("other", marker), fs::perms::owner_all);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // Clears what the previous case left behind. An old marker would end the wait at once, before
    // the new script has run.
    for (const char* old : {"zefora-kurulum", "moved", "moved-folder", "marker"})
      fs::remove_all(base_ / old, ignored);
    fs::create_directory(folder);
    write_program(script, test::marker_script("held", marker), fs::perms::owner_all);
    // The hold is taken before the change below; opened afterwards, it would refer to the
    // replacement or fail.
    const StagedSetup setup = held(script);
    c.change();

    EXPECT_EQ(launcher_.launch(setup), 42);

    ASSERT_TRUE(test::wait_for_marker(marker)) << "nothing ran within 20 s";
    EXPECT_EQ(read_file(marker), "held");
  }
}

// The launcher puts /dev/null on 0, 1 and 2 in the child, so a hold on one of
// them must not be lost there.
TEST_F(PosixLaunch, StartsAFileHeldOnAStandardDescriptor) {
  const fs::path script = base_ / "ZEFORA_1_setup.exe";
  const fs::path marker = base_ / "marker";
  write_program(script, test::marker_script("started", marker), fs::perms::owner_all);

  // Descriptor 0 is closed in the child only. POSIX gives the lowest free number to the next open,
  // so the file is held on 0, exactly where the launcher puts /dev/null. The reported number
  // confirms that the test reached this situation.
  const test::ChildOutcome child = test::run_in_child([&](std::FILE* report) {
    ::close(0);
    const StagedSetup setup = held(script);
    const auto* hold = dynamic_cast<const PosixSetupFileHold*>(setup.hold.get());
    std::fprintf(report, "fd %d result %lld", hold->descriptor(),
                 static_cast<long long>(PosixSetupLauncher().launch(setup)));
    return 0;
  });

  ASSERT_TRUE(child.exited) << child.report;
  EXPECT_EQ(child.report, "fd 0 result 42");
  ASSERT_TRUE(test::wait_for_marker(marker)) << "nothing ran within 20 s";
  EXPECT_EQ(read_file(marker), "started");
}

// The program ignores SIGPIPE and, once it starts the setup, SIGCHLD; whoever
// started it may have ignored the close requests (nohup, a shell's background
// job) or left signals blocked. None of that may reach the setup.
TEST_F(PosixLaunch, StartsTheFileWithDefaultSignals) {
  const fs::path script = base_ / "ZEFORA_1_setup.exe";
  const fs::path marker = base_ / "marker";
  // The interpreter itself reads its state: a shell sets its own mask.
  write_program(script,
                "#!/usr/bin/awk -f\n"
                "BEGIN {\n"
                "  while ((getline line < \"/proc/self/status\") > 0)\n"
                "    if (line ~ /^Sig(Blk|Ign):/) print line > \"" +
                    marker.string() +
                    ".tmp\"\n"
                    "  close(\"" +
                    marker.string() +
                    ".tmp\")\n"
                    "  system(\"mv '" +
                    marker.string() + ".tmp' '" + marker.string() +
                    "'\")\n"
                    "}\n",
                fs::perms::owner_all);

  const test::ChildOutcome child = test::run_in_child([&](std::FILE* report) {
    // Ignored signals and the signal mask both survive the start of a new program, unlike
    // handlers, which are reset. The child sets up both kinds of leftovers, and the launcher has
    // to undo them for the program it starts.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
      sigaction(s, &ignore, nullptr);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int s : {SIGINT, SIGTERM, SIGUSR1, SIGCHLD})
      sigaddset(&blocked, s);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    PosixSetupLauncher launcher(PosixSetupLauncher::ChildExits::kReapedBySystem);
    std::fprintf(report, "result %lld", static_cast<long long>(launcher.launch(held(script))));
    return 0;
  });

  ASSERT_TRUE(child.exited) << child.report;
  EXPECT_EQ(child.report, "result 42");
  ASSERT_TRUE(test::wait_for_marker(marker)) << "the started file did not run within 20 s";
  const std::string seen = read_file(marker);
  // All bits set is the value furthest from the expected zero, so a mask that was not filled in
  // could not pass as empty.
  unsigned long long blocked = ~0ull;
  unsigned long long ignored = ~0ull;
  ASSERT_EQ(std::sscanf(seen.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx\n", &blocked, &ignored), 2)
      << seen;
  // Bit n - 1 stands for signal n in these masks. A SIGPIPE still ignored, signal 13, would show
  // up as 0x1000 in the second one.
  EXPECT_EQ(blocked, 0u) << seen;
  // glibc's spawn leaves its own two internal signals (32 and 33) ignored in
  // the new program and lets no caller name them; a program that uses them
  // sets its own handlers.
  constexpr unsigned long long kGlibcInternal = (1ull << 31) | (1ull << 32);
  EXPECT_EQ(ignored & ~kGlibcInternal, 0u) << seen;
}

// A hold that has no descriptor to offer. The launcher must recognise that it is not a
// PosixSetupFileHold and report EBADF.
class OtherHold : public SetupFileHold {
 public:
  ReadResult read(std::span<std::uint8_t>) override { return {}; }
};

TEST_F(PosixLaunch, FailuresGiveTheirResult) {
  // Declared outside the table so that the writing descriptor opened in the "still open for
  // writing" case is still open when the launch happens. As a local of that lambda it would be
  // closed before then.
  UniqueFd held_open;
  // A program that could run, used by the two cases without a usable descriptor. With a working
  // path in hand, their failure can only come from the hold.
  const fs::path runnable = base_ / "runnable";
  write_program(runnable, test::marker_script("ran", base_ / "marker"), fs::perms::owner_all);
  // The expected error numbers are all at most 32 and none is 5, so they arrive unchanged by the
  // conversion tested at the top.
  const struct {
    const char* name;
    std::function<StagedSetup()> prepare;
    std::int64_t result;
  } cases[] = {
      {"not executable",
       [&] {
         write_program(base_ / "plain", "#!/bin/sh\n",
                       fs::perms::owner_read | fs::perms::owner_write);
         return held(base_ / "plain");
       },
       EACCES},
      {"a folder",
       [&] {
         fs::create_directory(base_ / "folder");
         return held(base_ / "folder");
       },
       EACCES},
      {"no program format",
       [&] {
         write_program(base_ / "garbage", std::string(64, '\x7f'), fs::perms::owner_all);
         return held(base_ / "garbage");
       },
       ENOEXEC},
      {"still open for writing",
       [&] {
         write_program(base_ / "busy", "#!/bin/sh\n", fs::perms::owner_all);
         held_open.reset(::open((base_ / "busy").c_str(), O_WRONLY | O_CLOEXEC));
         return held(base_ / "busy");
       },
       ETXTBSY},
      // The path alone is never started.
      {"no hold",
       [&] {
         return StagedSetup{runnable.string(), nullptr};
       },
       EBADF},
      {"a hold of another platform",
       [&] {
         return StagedSetup{runnable.string(), std::make_unique<OtherHold>()};
       },
       EBADF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The setup returned by prepare() lives until the end of the full expression, so its hold
    // stays open during the launch.
    EXPECT_EQ(launcher_.launch(c.prepare()), c.result);
  }
}

}  // namespace
}  // namespace zefora
