/*
 * Prints the tool's messages and download progress, with the variable text escaped before it
 * reaches the stream. The error printers also return the exit code, so that a command can report
 * and return in one statement. ProgressPrinter either redraws one line or passes lines through the
 * thinning, and needs finish after the last block in both modes.
 */
#include "zefora-release/release_output.hpp"

#include "common/text_template.hpp"
#include "ui/terminal_text.hpp"
#include "ui/user_interface.hpp"
#include "zefora-release/release_tool.hpp"

namespace zefora {

std::string one_line(std::string_view text) {
  return escape_for_terminal(text, LineFeeds::kEscaped);
}

std::string notice_text(const FailureText& failure) {
  return escape_for_terminal(failure.text, LineFeeds::kKept);
}

int usage_error(std::ostream& err, std::string_view command, std::string_view reason,
                std::string_view usage) {
  // No line feed follows the usage, since the usage texts bring their own.
  err << "zefora-release " << command << ": " << one_line(reason) << "\n"
      << "usage: " << usage;
  return kReleaseUsage;
}

int file_error(std::ostream& err, std::string_view command, std::string_view reason) {
  err << "zefora-release " << command << ": " << one_line(reason) << "\n";
  return kReleaseUsage;
}

ProgressPrinter::ProgressPrinter(std::ostream& err, std::string_view version, bool redraw)
    : err_(err), version_(version), redraw_(redraw) {}

void ProgressPrinter::on_block(std::uint64_t received, std::uint64_t total) {
  // Stored before line() is called, which builds its text from these fields.
  received_ = received;
  total_ = total;
  if (redraw_) {
    // The carriage return goes back to the line's start, and the erase sequence removes what a
    // longer earlier line left behind. Both stay outside one_line, which would escape them.
    err_ << '\r' << one_line(line()) << "\x1b[K" << std::flush;
    redrawn_ = true;
  } else if (const auto written = thinning_.update(line(), download_position(received, total))) {
    print_line(*written);
  }
}

void ProgressPrinter::finish() {
  if (redraw_) {
    if (redrawn_)
      err_ << '\n';
  } else if (const auto held = thinning_.end_run()) {
    // The thinning may still hold a line back when the transfer ends; without this the log would
    // lack it.
    print_line(*held);
  }
  err_ << std::flush;
}

std::string ProgressPrinter::line() const {
  std::string text = download_progress_text(version_, received_, total_);
  // Without an announced length there is no percentage. A shown position of 42 adds "  %42", the
  // sign first.
  if (total_ != 0) {
    text += "  %";
    text += decimal(std::uint64_t{shown_position(download_position(received_, total_))});
  }
  return text;
}

void ProgressPrinter::print_line(std::string_view text) {
  err_ << one_line(text) << '\n';
}

}  // namespace zefora
