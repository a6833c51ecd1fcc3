/*
 * Shows setup progress on a stream: one line redrawn in place on a terminal, separate log lines
 * elsewhere, where updates of the same step are thinned out. Signal handlers, in place while the
 * progress window is open, just record a request to close. drain() acts on that request after a
 * status has been shown, finishing the output before it ends the process.
 */
#include "ui/posix/terminal_ui.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include "common/text_template.hpp"
#include "ui/terminal_text.hpp"

namespace zefora {

namespace {

// A handler gets no object, so the request lives at file level, in the type that a signal handler
// may write.
volatile std::sig_atomic_t g_close_requested = 0;

constexpr int kCloseSignals[] = {SIGINT, SIGTERM, SIGHUP};

// SIGTERM and SIGHUP merely set the request however often they come. A SIGINT that finds a request
// waiting, whichever signal made it, ends the program at once, so a run that does not reach
// drain() can still be stopped.
extern "C" void record_close_request(int signal_number) {
  if (signal_number == SIGINT && g_close_requested != 0) {
    // The second interrupt: give the terminal its usual meaning back. The
    // signal is blocked inside this handler and strikes when it returns.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(SIGINT, &default_action, nullptr);
    raise(SIGINT);
    return;
  }
  g_close_requested = 1;
}

constexpr std::size_t kBarCells = 20;
// "  [" + bar + "] %100": the bar keeps its column whatever the percentage.
constexpr std::size_t kSuffixWidth = kBarCells + 9;
constexpr std::size_t kWidestText = 60;
constexpr std::size_t kDefaultWidth = 80;

// Falls back to 80 when the stream has no window size or reports zero columns. The result is at
// least 1, so the caller may subtract one.
std::size_t terminal_width(std::FILE* stream) {
  winsize size{};
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
    return size.ws_col;
  return kDefaultWidth;
}

// Forwards to the user interface it refers to, which must outlive it.
class TerminalWindow : public ProgressWindow {
 public:
  explicit TerminalWindow(TerminalUserInterface& ui) : ui_(ui) {}

  void set_status(std::string_view text, std::uint32_t position) override {
    ui_.show_status(text, position);
    ui_.drain();
  }

 private:
  TerminalUserInterface& ui_;
};

}  // namespace

TerminalUserInterface::TerminalUserInterface(std::FILE* status, std::FILE* info,
                                             ProcessEnd& process)
    : status_(status), info_(info), process_(process) {}

// Gives the signals their earlier handling back if the window was not closed; after a close this
// does nothing.
TerminalUserInterface::~TerminalUserInterface() {
  remove_close_request();
}

std::unique_ptr<ProgressWindow> TerminalUserInterface::open_progress_window() {
  // The choice between redrawing and logging is made once per window, from the status stream. The
  // rest is reset so that a second window starts without traces of the first.
  terminal_ = ::isatty(::fileno(status_)) == 1;
  line_open_ = false;
  last_written_.clear();
  base_.clear();
  thinning_ = ProgressThinning();
  install_close_request();
  show_status(kPreparingText, 0);
  drain();
  return std::make_unique<TerminalWindow>(*this);
}

void TerminalUserInterface::close_progress_window(std::unique_ptr<ProgressWindow> window) {
  // The window goes first; then the drawn line gets its LF, so that later output starts on a line
  // of its own, and an update still held back is written.
  window.reset();
  if (terminal_ && line_open_)
    std::fputc('\n', status_);
  line_open_ = false;
  write_held_update();
  std::fflush(status_);
  // The window is gone: a request that is still waiting has nothing left to close.
  remove_close_request();
}

void TerminalUserInterface::show_error_notice(std::string_view text) {
  write_notice(status_, text);
}

void TerminalUserInterface::show_info_notice(std::string_view text) {
  write_notice(info_, text);
}

void TerminalUserInterface::show_status(std::string_view text, std::uint32_t position) {
  if (terminal_) {
    draw_line(text, position);
    return;
  }
  // A text that extends the current base is an update of the same step: with base "Loading",
  // "Loading 40" goes to the thinning, which may hold it back. The base itself does not change.
  // Any other text, the bare base included, starts a new run.
  const bool update = !base_.empty() && text.size() > base_.size() && text.starts_with(base_);
  if (update) {
    if (const auto line = thinning_.update(text, position))
      write_log_line(*line);
    return;
  }
  // Written first to keep the log in order, and before the comparison because it changes
  // last_written_.
  write_held_update();
  if (text != last_written_)
    write_log_line(text);
  base_.assign(text);
}

void TerminalUserInterface::drain() {
  if (g_close_requested == 0 || !handlers_installed_)
    return;
  if (terminal_ && line_open_)
    std::fputc('\n', status_);
  line_open_ = false;
  write_held_update();
  std::fflush(status_);
  g_close_requested = 0;
  process_.end_process(0);
}

void TerminalUserInterface::draw_line(std::string_view text, std::uint32_t position) {
  const std::uint32_t shown = shown_position(position);
  // Rounds down: 47 fills 940 / 100 = 9 of 20 cells, and 99 fills 19, so the bar is full only at
  // 100. `shown` must not exceed 100, or the count of '-' below would wrap.
  const std::size_t filled = shown * kBarCells / 100;
  std::string suffix = "  [";
  suffix.append(filled, '#');
  suffix.append(kBarCells - filled, '-');
  suffix += "] %";
  suffix += decimal(std::uint64_t{shown});

  // The last column stays free: writing into it makes some terminals wrap.
  const std::size_t room = terminal_width(status_) - 1;
  std::string line = "\r";
  // A width of 80 leaves room 79 and 50 columns of text; from width 90 the text stays at 60. Below
  // width 40 fewer than 10 columns would remain for the text, so the bar is dropped.
  if (room >= kSuffixWidth + 10) {
    const std::size_t text_room = std::min(room - kSuffixWidth, kWidestText);
    const TerminalText cut = terminal_text(text, LineFeeds::kEscaped, text_room);
    line += cut.text;
    // Padding counts columns, not bytes, so multi-byte characters do not shift the bar.
    line.append(text_room - cut.columns, ' ');
    line += suffix;
  } else {
    line += terminal_text(text, LineFeeds::kEscaped, room).text;
  }
  // Erases to the end of the line, where a longer earlier line may have left characters.
  line += "\x1b[K";
  std::fwrite(line.data(), 1, line.size(), status_);
  std::fflush(status_);
  line_open_ = true;
}

void TerminalUserInterface::write_log_line(std::string_view text) {
  std::string line = escape_for_terminal(text, LineFeeds::kEscaped);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), status_);
  std::fflush(status_);
  // Keeps the text unescaped, as show_status compares it with the text it is given.
  last_written_.assign(text);
}

void TerminalUserInterface::write_held_update() {
  if (const auto held = thinning_.end_run())
    write_log_line(*held);
}

void TerminalUserInterface::write_notice(std::FILE* stream, std::string_view text) {
  std::string notice(kCaption);
  notice += '\n';
  notice += escape_for_terminal(text, LineFeeds::kKept);
  notice += '\n';
  std::fwrite(notice.data(), 1, notice.size(), stream);
  std::fflush(stream);
}

void TerminalUserInterface::install_close_request() {
  // Installing twice would save our own handler as the previous one and lose the original.
  if (handlers_installed_)
    return;
  g_close_requested = 0;
  struct sigaction action {};
  action.sa_handler = record_close_request;
  sigemptyset(&action.sa_mask);
  // System calls interrupted by these signals resume where the system allows it, instead of
  // failing with EINTR.
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kCloseSignals); ++i)
    sigaction(kCloseSignals[i], &action, &previous_[i]);
  handlers_installed_ = true;
}

void TerminalUserInterface::remove_close_request() {
  if (!handlers_installed_)
    return;
  for (std::size_t i = 0; i < std::size(kCloseSignals); ++i)
    sigaction(kCloseSignals[i], &previous_[i], nullptr);
  handlers_installed_ = false;
  // Cleared after the handlers are gone, so that a late signal cannot set it again.
  g_close_requested = 0;
}

}  // namespace zefora
