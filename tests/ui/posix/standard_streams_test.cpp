#include "ui/posix/standard_streams.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "setup/posix/posix_process_end.hpp"
#include "support/forked_child.hpp"
#include "ui/posix/terminal_ui.hpp"

namespace zefora {
namespace {

// What a descriptor is open on, as a line of the child's report.
std::string describe(int descriptor, const struct stat& null_device) {
  struct stat info {};
  if (::fstat(descriptor, &info) != 0)
    return std::to_string(descriptor) + " closed";
  if (S_ISCHR(info.st_mode) && info.st_rdev == null_device.st_rdev)
    return std::to_string(descriptor) + " /dev/null";
  if (S_ISFIFO(info.st_mode))
    return std::to_string(descriptor) + " pipe";
  return std::to_string(descriptor) + " other";
}

TEST(StandardStreams, ClosedDescriptorsGetDevNullAndOpenOnesStay) {
  const struct {
    std::vector<int> closed;  // the others are a pipe before the call
    std::string after;
  } cases[] = {
      {{0, 1, 2}, "0 /dev/null\n1 /dev/null\n2 /dev/null\n"},
      {{2}, "0 pipe\n1 pipe\n2 /dev/null\n"},
      {{0}, "0 /dev/null\n1 pipe\n2 pipe\n"},
      {{1, 2}, "0 pipe\n1 /dev/null\n2 /dev/null\n"},
      {{}, "0 pipe\n1 pipe\n2 pipe\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after);
    const test::ChildOutcome child = test::run_in_child([&](std::FILE* report) {
      struct stat null_device {};
      int ends[2];
      if (::stat("/dev/null", &null_device) != 0 || ::pipe(ends) != 0)
        return 3;
      for (int descriptor = 0; descriptor <= 2; ++descriptor)
        ::dup2(ends[1], descriptor);
      ::close(ends[0]);
      ::close(ends[1]);
      for (int descriptor : c.closed)
        ::close(descriptor);
      if (!prepare_standard_streams())
        return 4;
      // What the program opens next must not take a standard descriptor.
      const int next = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      for (int descriptor = 0; descriptor <= 2; ++descriptor)
        std::fputs((describe(descriptor, null_device) + "\n").c_str(), report);
      return next > 2 ? 0 : 5;
    });
    EXPECT_TRUE(child.exited) << child.report;
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_EQ(child.report, c.after);
  }
}

// SIGPIPE ends the process by default; after the preparation a pipe whose
// reader has gone only makes the writes fail, and the user interface goes on
// to its end with the exit code it was given.
TEST(StandardStreams, AGoneReaderNeitherStopsTheInterfaceNorChangesTheExitCode) {
  const test::ChildOutcome child = test::run_in_child([](std::FILE* report) {
    ::signal(SIGPIPE, SIG_DFL);
    int ends[2];
    if (::pipe(ends) != 0)
      return 3;
    ::close(ends[0]);
    std::FILE* gone = ::fdopen(ends[1], "w");
    if (gone == nullptr || !prepare_standard_streams())
      return 4;
    PosixProcessEnd process;
    TerminalUserInterface ui(gone, gone, process);
    auto window = ui.open_progress_window();
    window->set_status("Son sürüm aranıyor…", 0);
    ui.close_progress_window(std::move(window));
    ui.show_info_notice("ZEFORA 1.4.2 kurulumu başlatıldı.");
    const bool failed = std::ferror(gone) != 0;
    errno = 0;
    const bool epipe = ::write(ends[1], "x", 1) < 0 && errno == EPIPE;
    std::fputs(failed && epipe ? "went on\n" : "writes did not fail\n", report);
    return 7;
  });
  EXPECT_TRUE(child.exited) << "signal " << child.signal_number;
  EXPECT_EQ(child.exit_code, 7);
  EXPECT_EQ(child.report, "went on\n");
}

}  // namespace
}  // namespace zefora
