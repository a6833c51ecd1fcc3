#pragma once

#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/process_end.hpp"
#include "ui/progress_line.hpp"
#include "ui/user_interface.hpp"

namespace zefora {

// The progress window drawn on a text stream, and the notices.
//
// On a terminal the status is one line redrawn in place: the text, cut to fit
// the terminal's width, then a bar and the percentage; closing the window ends
// the line. On anything else (a log, a pipe) each status text is written once
// on a line of its own, and a run of updates of one status (texts that extend
// the status before them, such as the download's megabyte lines) is thinned
// by ProgressThinning. set_status still does its work on every call; only the
// drawing is thinned.
//
// A notice is the caption "ZEFORA Kurulumu" on a line of its own, then the
// text and a line end: the error notice on the status stream, the
// information notice on `info`.
//
// Every text is written as terminal_text shows it: a status with all its
// control characters escaped, a notice with its line feeds kept. A write that
// fails (a closed pipe, a full disk) is left at that: the user interface
// reports no failure.
//
// Close request: from open_progress_window until close_progress_window,
// SIGINT, SIGTERM and SIGHUP only record a request; the drain at the end of
// open_progress_window and of every set_status then ends the line and asks
// `process` to end the process with exit code 0. A request that arrives after
// the last set_status has no effect, as the window is gone by the next drain.
// A second SIGINT ends the process immediately. Only one window may be open
// at a time.
class TerminalUserInterface : public UserInterface {
 public:
  // Neither stream is closed; `status` is usually stderr, `info` stdout.
  TerminalUserInterface(std::FILE* status, std::FILE* info, ProcessEnd& process);
  ~TerminalUserInterface() override;

  TerminalUserInterface(const TerminalUserInterface&) = delete;
  TerminalUserInterface& operator=(const TerminalUserInterface&) = delete;

  std::unique_ptr<ProgressWindow> open_progress_window() override;
  void close_progress_window(std::unique_ptr<ProgressWindow> window) override;
  void show_error_notice(std::string_view text) override;
  void show_info_notice(std::string_view text) override;

  // Shows one status; used by the window.
  void show_status(std::string_view text, std::uint32_t position);
  // Asks for the end of the process with 0 when a close request has been
  // recorded.
  void drain();

 private:
  void draw_line(std::string_view text, std::uint32_t position);
  void write_log_line(std::string_view text);
  void write_held_update();
  void write_notice(std::FILE* stream, std::string_view text);
  void install_close_request();
  void remove_close_request();

  std::FILE* status_;
  std::FILE* info_;
  ProcessEnd& process_;
  bool terminal_ = false;
  bool line_open_ = false;  // terminal: a status line is on screen, not yet ended

  // Not a terminal: the last text written, the status that updates extend,
  // and the thinning of the run of updates that extend it.
  std::string last_written_;
  std::string base_;
  ProgressThinning thinning_;

  bool handlers_installed_ = false;
  struct sigaction previous_[3] = {};
};

}  // namespace zefora
