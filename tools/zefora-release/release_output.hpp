#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "common/failure_text.hpp"
#include "ui/progress_line.hpp"

namespace zefora {

// A value printed on a line of its own (a manifest member, a file name, a
// system message): nothing in it may drive the terminal or break the line.
std::string one_line(std::string_view text);

// A failure text of the setup, shown as the setup's terminal shows a notice:
// its line feeds kept, everything else that could drive a terminal escaped.
std::string notice_text(const FailureText& failure);

// "zefora-release {command}: {reason}" and the command's usage on `err`.
// Gives kReleaseUsage.
int usage_error(std::ostream& err, std::string_view command, std::string_view reason,
                std::string_view usage);

// "zefora-release {command}: {reason}" on `err`, for a file that cannot be
// read or written. Gives kReleaseUsage.
int file_error(std::ostream& err, std::string_view command, std::string_view reason);

// Shows a download on `err` as the setup's status line does. Redrawn: one line
// rewritten in place per block, ended once the transfer is over. Otherwise (a
// log) the lines are thinned as the setup thins them.
class ProgressPrinter {
 public:
  // `version` must outlive the printer.
  ProgressPrinter(std::ostream& err, std::string_view version, bool redraw);

  // One block arrived; `total` is 0 when no length was announced.
  void on_block(std::uint64_t received, std::uint64_t total);

  // Ends the progress display after the transfer, whatever its outcome.
  void finish();

 private:
  std::string line() const;
  void print_line(std::string_view text);

  std::ostream& err_;
  std::string_view version_;
  bool redraw_;
  bool redrawn_ = false;
  ProgressThinning thinning_;
  std::uint64_t received_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace zefora
