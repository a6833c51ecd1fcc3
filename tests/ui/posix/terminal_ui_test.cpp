/*
 * Drives the terminal user interface with status texts, notices and signals, and compares the
 * bytes it writes with the exact expected output. Most tests run it in a forked child, so that an
 * exit or a fatal signal ends only the child, whose report stream doubles as the interface's
 * output. There the output is a log: plain lines, with download progress thinned. The last test
 * runs in the test process itself and draws on a pseudo-terminal, where one line is redrawn in
 * place. Each test opens the progress window before it sends statuses; a close request made by a
 * signal takes effect only inside a later status update.
 */
#include "ui/posix/terminal_ui.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "setup/posix/posix_process_end.hpp"
#include "support/fake_platform.hpp"
#include "support/forked_child.hpp"
#include "ui/progress_line.hpp"

namespace zefora {
namespace {

using Statuses = std::vector<std::pair<std::string, std::uint32_t>>;

// The statuses of a download of `blocks` equal blocks, as the sequence sends them.
Statuses download(std::uint64_t block, int blocks, std::uint64_t announced) {
  // The second status has the same leading text as the progress updates after it, but no figures;
  // the log shows it as a line of its own.
  Statuses statuses{{"Son sürüm aranıyor…", 0}, {download_status_text("1.4.2"), 0}};
  for (int i = 1; i <= blocks; ++i) {
    const std::uint64_t received = block * static_cast<std::uint64_t>(i);
    // With announced at 0 every position is 0, so only the texts differ from one update to the
    // next.
    statuses.emplace_back(download_progress_text("1.4.2", received, announced),
                          download_position(received, announced));
  }
  statuses.emplace_back("İmza doğrulanıyor…", 100);
  statuses.emplace_back("Kurulum başlatılıyor…", 100);
  return statuses;
}

// Ends each text with a line feed, the last one too, so the result can be joined directly to the
// head and tail of an expected log.
std::string lines(const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& t : texts)
    joined += t + "\n";
  return joined;
}

// Runs the statuses through the interface on a pipe (not a terminal) and
// gives what it wrote.
std::string log_output(const Statuses& statuses) {
  const test::ChildOutcome child = test::run_in_child([&](std::FILE* report) {
    PosixProcessEnd process;
    TerminalUserInterface ui(report, report, process);
    auto window = ui.open_progress_window();
    for (const auto& [text, position] : statuses)
      window->set_status(text, position);
    ui.close_progress_window(std::move(window));
    return 0;
  });
  // EXPECT rather than ASSERT, because the fatal form works only in functions that return void.
  // The report is returned even after a failure, and the caller's comparison then shows what was
  // written.
  EXPECT_TRUE(child.exited && child.exit_code == 0) << child.report;
  return child.report;
}

TEST(TerminalUi, LogGetsEachStatusOnceAndThinnedProgress) {
  const std::string d = "ZEFORA 1.4.2 indiriliyor…  ";
  const std::string head = "Hazırlanıyor…\nSon sürüm aranıyor…\nZEFORA 1.4.2 indiriliyor…\n";
  const std::string tail = "İmza doğrulanıyor…\nKurulum başlatılıyor…\n";
  // In the first case blocks 1 to 4 stand at 2, 5, 7 and 10 points: block 1 opens the run with 0.1
  // MB, 2 and 3 are held back, and 4 reaches the next ten with 0.5 MB. With only three blocks, the
  // third (393216 bytes, 0.4 MB) is still held when the signature status arrives, and is written
  // just before it. In the last case the repeated text is dropped even though its position changes
  // to 50.
  const struct {
    const char* name;
    Statuses statuses;
    std::string output;
  } cases[] = {
      {"announced length: one line per ten points",
       download(131072, 40, 5242880),  // 2.5 % per block
       head +
           lines({d + "0.1 / 5.0 MB", d + "0.5 / 5.0 MB", d + "1.0 / 5.0 MB", d + "1.5 / 5.0 MB",
                  d + "2.0 / 5.0 MB", d + "2.5 / 5.0 MB", d + "3.0 / 5.0 MB", d + "3.5 / 5.0 MB",
                  d + "4.0 / 5.0 MB", d + "4.5 / 5.0 MB", d + "5.0 / 5.0 MB"}) +
           tail},
      {"the last update of a step is written before the next status", download(131072, 3, 5242880),
       head + lines({d + "0.1 / 5.0 MB", d + "0.4 / 5.0 MB"}) + tail},
      {"no length: the first and the last update", download(524288, 8, 0),
       head + lines({d + "0.5 / 0.0 MB", d + "4.0 / 0.0 MB"}) + tail},
      {"more than announced counts as 100", download(524288, 8, 1048576),
       head + lines({d + "0.5 / 1.0 MB", d + "1.0 / 1.0 MB", d + "4.0 / 1.0 MB"}) + tail},
      {"a repeated status is written once",
       {{"Son sürüm aranıyor…", 0}, {"Son sürüm aranıyor…", 0}, {"Son sürüm aranıyor…", 50}},
       "Hazırlanıyor…\nSon sürüm aranıyor…\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(log_output(c.statuses), c.output);
  }
}

// What came from outside (the version, an address, a system message) never
// reaches the stream raw: a status has every control character escaped, a
// notice keeps its line feeds.
TEST(TerminalUi, OutsideTextIsWrittenEscaped) {
  const test::ChildOutcome child = test::run_in_child([](std::FILE* report) {
    PosixProcessEnd process;
    TerminalUserInterface ui(report, report, process);
    auto window = ui.open_progress_window();
    window->set_status(download_status_text("1.4.2\x1b]0;x\x07\x1b[2J\u202e"), 0);
    // The received count is 1048576 bytes and the announced length 0, hence "1.0 / 0.0 MB" in the
    // output.
    window->set_status(download_progress_text("1.4.2\x1b]0;x\x07\x1b[2J\u202e", 1048576, 0), 0);
    window->set_status("iki\nsatır\r\xc2\x9b", 100);
    ui.close_progress_window(std::move(window));
    // The line feed survives because this is a notice, while the carriage return is escaped. The
    // two final bytes are not UTF-8 and are escaped one by one.
    ui.show_error_notice("Yalnızca https adresleri destekleniyor: http://h/\r\x1b[2J\n\xff\xfe");
    ui.show_info_notice(
        "ZEFORA \u2066\x7f kurulumu başlatıldı.\n\nKurulum penceresindeki adımları izleyin.");
    return 0;
  });
  EXPECT_TRUE(child.exited && child.exit_code == 0) << child.report;
  EXPECT_EQ(
      child.report,
      "Hazırlanıyor…\n"
      "ZEFORA 1.4.2\\x1b]0;x\\x07\\x1b[2J\\u202e indiriliyor…\n"
      "ZEFORA 1.4.2\\x1b]0;x\\x07\\x1b[2J\\u202e indiriliyor…  1.0 / 0.0 MB\n"
      "iki\\x0asatır\\x0d\\u009b\n"
      "ZEFORA Kurulumu\n"
      "Yalnızca https adresleri destekleniyor: http://h/\\x0d\\x1b[2J\n\\xff\\xfe\n"
      "ZEFORA Kurulumu\n"
      "ZEFORA \\u2066\\x7f kurulumu başlatıldı.\n\nKurulum penceresindeki adımları izleyin.\n");
}

TEST(TerminalUi, NoticesGoToTheirStreams) {
  const test::ChildOutcome child = test::run_in_child([](std::FILE* report) {
    std::FILE* info = std::tmpfile();
    PosixProcessEnd process;
    TerminalUserInterface ui(report, info, process);
    ui.show_error_notice("Kurulum dosyası boş indi.");
    ui.show_info_notice(
        "ZEFORA 2.0.1 kurulumu başlatıldı.\n\nKurulum penceresindeki adımları izleyin.");
    // A stream open for both writing and reading needs a flush or a repositioning between the two;
    // this does both, and the read starts at the first byte.
    std::rewind(info);
    char buffer[512];
    const std::size_t count = std::fread(buffer, 1, sizeof buffer, info);
    // The marker separates the streams: the error notice went straight into the report and stands
    // above it, and what reached the info stream is copied below.
    std::fputs("--- info\n", report);
    std::fwrite(buffer, 1, count, report);
    return 0;
  });
  EXPECT_EQ(child.report,
            "ZEFORA Kurulumu\nKurulum dosyası boş indi.\n--- info\nZEFORA Kurulumu\n"
            "ZEFORA 2.0.1 kurulumu başlatıldı.\n\nKurulum penceresindeki adımları izleyin.\n");
}

TEST(TerminalUi, CloseRequestEndsAtTheNextDrain) {
  const struct {
    const char* name;
    // The value returned becomes the child's exit code, but only if the interface comes back from
    // every call.
    std::function<int(TerminalUserInterface&)> run;
    int exit_code;  // -1: ended by SIGINT
    std::string output;
  } cases[] = {
      {"during a step: ends with 0 after the next status is shown",
       [](TerminalUserInterface& ui) {
         auto window = ui.open_progress_window();
         window->set_status("Son sürüm aranıyor…", 0);
         ::raise(SIGTERM);
         // The signal alone ends nothing. This update first shows its text and then acts on the
         // request, which is why the text is in the expected output.
         window->set_status("ZEFORA 1 indiriliyor…", 0);
         std::puts("not reached");
         // Reached only if the update came back; the exit code would then be 3 instead of the
         // expected 0.
         return 3;
       },
       0, "Hazırlanıyor…\nSon sürüm aranıyor…\nZEFORA 1 indiriliyor…\n"},
      {"hang-up and interrupt count alike",
       [](TerminalUserInterface& ui) {
         auto window = ui.open_progress_window();
         ::raise(SIGHUP);
         window->set_status("A", 0);
         return 3;
       },
       0, "Hazırlanıyor…\nA\n"},
      {"a held-back update is written before the end",
       [](TerminalUserInterface& ui) {
         auto window = ui.open_progress_window();
         window->set_status("B", 0);
         window->set_status("B 1", 1);
         // All these positions lie in the first ten points. "B 1" opens the run and is written, "B
         // 2" is held back, and "B 3" replaces it before the process ends, so "B 2" never appears.
         window->set_status("B 2", 2);
         ::raise(SIGINT);
         window->set_status("B 3", 3);
         return 3;
       },
       0, "Hazırlanıyor…\nB\nB 1\nB 3\n"},
      {"after the last status: no effect, the notice follows",
       [](TerminalUserInterface& ui) {
         auto window = ui.open_progress_window();
         window->set_status("C", 100);
         ::raise(SIGTERM);
         // No status update follows the signal, and neither closing nor the notice acts on the
         // request, so the run keeps its own exit code 1.
         ui.close_progress_window(std::move(window));
         ui.show_error_notice("hata");
         return 1;
       },
       1, "Hazırlanıyor…\nC\nZEFORA Kurulumu\nhata\n"},
      {"a second interrupt ends at once",
       [](TerminalUserInterface& ui) {
         // Death by a signal does not flush stdio buffers, so the opening line can be in the
         // report only if it was already written out by the time of the second interrupt.
         auto window = ui.open_progress_window();
         ::raise(SIGINT);
         ::raise(SIGINT);
         return 3;
       },
       -1, "Hazırlanıyor…\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::ChildOutcome child = test::run_in_child([&](std::FILE* report) {
      PosixProcessEnd process;
      TerminalUserInterface ui(report, report, process);
      return c.run(ui);
    });
    // A child ended by a signal has no exit code of its own, so the signal number is checked
    // instead.
    if (c.exit_code < 0) {
      EXPECT_EQ(child.signal_number, SIGINT) << child.report;
    } else {
      EXPECT_TRUE(child.exited) << child.report;
      EXPECT_EQ(child.exit_code, c.exit_code);
    }
    EXPECT_EQ(child.report, c.output);
  }
}

TEST(TerminalUi, CloseRequestAsksTheProcessEndForZero) {
  const test::ChildOutcome child = test::run_in_child([](std::FILE* report) {
    fakes::EventLog asked;
    // This process end records the request and returns, so the child lives on and can report when
    // it was asked and how often.
    fakes::ReturningProcessEnd process(asked);
    TerminalUserInterface ui(report, report, process);
    auto window = ui.open_progress_window();
    ::raise(SIGTERM);
    // Checked between the signal and the next update: the signal must only leave a request behind,
    // not ask for the exit itself.
    std::fputs(asked.events.empty() ? "not yet\n" : "too early\n", report);
    window->set_status("A", 0);
    // It came back: the request is spent, and the next drain asks nothing.
    window->set_status("B", 0);
    ui.close_progress_window(std::move(window));
    // Listed after the window is closed, so a second request from the later update or from the
    // closing would show as an extra line.
    for (const std::string& event : asked.events)
      std::fprintf(report, "asked %s\n", event.c_str());
    return 0;
  });
  EXPECT_TRUE(child.exited && child.exit_code == 0) << child.report;
  EXPECT_EQ(child.report, "Hazırlanıyor…\nnot yet\nA\nB\nasked exit 0\n");
}

// A pseudo-terminal of 50 columns; the test reads what the program drew.
class Terminal {
 public:
  // On failure the constructor returns early and leaves the stream null, which the test checks
  // before it uses the terminal.
  Terminal() {
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
      return;
    const int slave = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0)
      return;
    // Raw mode turns off output processing, which could otherwise turn a line feed into a carriage
    // return and line feed and break the byte comparison.
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    winsize size{};
    size.ws_col = 50;
    size.ws_row = 24;
    ::ioctl(master_, TIOCSWINSZ, &size);
    // From here the stream owns the descriptor, so the destructor closes the stream and not the
    // descriptor as well.
    slave_ = ::fdopen(slave, "w");
  }
  ~Terminal() {
    if (slave_ != nullptr)
      std::fclose(slave_);
    if (master_ >= 0)
      ::close(master_);
  }
  // A copy would close the same stream and descriptor a second time.
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  std::FILE* stream() const { return slave_; }

  // Everything drawn so far, waiting up to a few seconds for `wanted` bytes.
  std::string drawn(std::size_t wanted) {
    std::string out;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char buffer[4096];
    while (out.size() < wanted && std::chrono::steady_clock::now() < give_up) {
      pollfd readable{master_, POLLIN, 0};
      // A timeout or an interrupted wait is no failure; the loop tries again until the deadline.
      if (::poll(&readable, 1, 100) <= 0)
        continue;
      // May take more than the wanted bytes, so surplus output that is already waiting shows up in
      // the comparison.
      const ssize_t count = ::read(master_, buffer, sizeof buffer);
      if (count <= 0)
        break;
      out.append(buffer, static_cast<std::size_t>(count));
    }
    return out;
  }

 private:
  int master_ = -1;
  std::FILE* slave_ = nullptr;
};

// 49 usable columns: the bar and the widest percentage take 29, the text the
// rest, 20 columns. An escape takes as many as it has characters, and one that
// does not fit is left out whole, never cut.
TEST(TerminalUi, TerminalLineIsRedrawnInPlace) {
  // "Hazırlanıyor…" is 13 columns, padded to 20. Two spaces, the 22 columns of the bar, a space
  // and room for "%100" make the other 29. The percentage is not padded; the closing escape
  // sequence erases whatever an earlier, longer line left behind.
  const std::string opened = "\rHazırlanıyor…         [--------------------] %0\x1b[K";
  const struct {
    const char* name;
    // Sixteen letters and a four-column escape fill the 20 columns exactly. With seventeen letters
    // the escape would need 21, so it and all that follows are dropped and three spaces pad the
    // text. Each # stands for five points, and position 250 is drawn as 100.
    Statuses statuses;
    std::string drawn;  // after the opening line, before the closing line feed
  } cases[] = {
      {"cut to its columns, the bar clamped",
       {{"ZEFORA 1.4.2 indiriliyor…  5.0 / 10.0 MB", 50}, {"Kurulum başlatılıyor…", 250}},
       "\rZEFORA 1.4.2 indiril  [##########----------] %50\x1b[K"
       "\rKurulum başlatılıyor  [####################] %100\x1b[K"},
      {"escapes counted whole",
       {{"abcdefghijklmnop\x1b[2J", 10},
        {"abcdefghijklmnopq\x1b[2J", 20},
        {"ZEFORA 1.4.2\u202e\u202e indiriliyor…", 30},
        {"\x1bğ\x1bğ\x1bğ\x1bğ\x1bğ", 40}},
       "\rabcdefghijklmnop\\x1b  [##------------------] %10\x1b[K"
       "\rabcdefghijklmnopq     [####----------------] %20\x1b[K"
       "\rZEFORA 1.4.2\\u202e    [######--------------] %30\x1b[K"
       "\r\\x1bğ\\x1bğ\\x1bğ\\x1bğ  [########------------] %40\x1b[K"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal terminal;
    ASSERT_NE(terminal.stream(), nullptr) << "no pseudo-terminal";
    {
      PosixProcessEnd process;
      TerminalUserInterface ui(terminal.stream(), terminal.stream(), process);
      auto window = ui.open_progress_window();
      for (const auto& [text, position] : c.statuses)
        window->set_status(text, position);
      // Closing writes the line feed that the expected text ends with.
      ui.close_progress_window(std::move(window));
    }
    // The size counts bytes, not columns, which is what the reader waits for: the Turkish letters
    // and the ellipsis take several bytes each.
    const std::string expected = opened + c.drawn + "\n";
    EXPECT_EQ(terminal.drawn(expected.size()), expected);
  }
}

}  // namespace
}  // namespace zefora
