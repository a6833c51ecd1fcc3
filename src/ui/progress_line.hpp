#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zefora {

// "ZEFORA {version} indiriliyor…"
std::string download_status_text(std::string_view version);

// "ZEFORA {version} indiriliyor…  {received MB} / {total MB} MB", each figure
// with exactly one decimal, ties to even, locale-free.
std::string download_progress_text(std::string_view version, std::uint64_t received,
                                   std::uint64_t total);

// received × 100 / total, rounded down; 0 when total is 0. Values that do not
// fit in 32 bits saturate (the window shows anything above 100 as 100).
std::uint32_t download_position(std::uint64_t received, std::uint64_t total);

// `bytes` as a 64-bit float, × 2^-20, with exactly one decimal, ties to
// even ("0.2", "1024.0").
std::string megabytes_text(std::uint64_t bytes);

// How a run of progress updates (the download's lines, one per block) is
// thinned where each line is written once and never redrawn, as in a log or
// a pipe: one line per ten percentage points, plus the last update of the run.
class ProgressThinning {
 public:
  // One update of the run, shown at `position` (anything above 100 counts as
  // 100). Gives the line to write now: the first update of a run and each one
  // that reaches another ten-point step. Any other is held back, replacing the
  // one held before it.
  std::optional<std::string> update(std::string_view line, std::uint32_t position);

  // Ends the run: gives the update held back, if any, and starts a new run.
  std::optional<std::string> end_run();

 private:
  int last_step_ = -1;  // the ten-point step last written, -1 at the start of a run
  std::optional<std::string> held_;
};

}  // namespace zefora
