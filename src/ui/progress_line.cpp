#include "ui/progress_line.hpp"

#include <charconv>
#include <limits>
#include <utility>

#include "common/text_template.hpp"

namespace zefora {

namespace {
// 128-bit arithmetic keeps received × 100 exact for every 64-bit count.
__extension__ typedef unsigned __int128 Wide;

constexpr double kBytesPerMegabyte = 1048576.0;
}  // namespace

std::string download_status_text(std::string_view version) {
  return fill_template("ZEFORA {} indiriliyor…", {version});
}

std::string download_progress_text(std::string_view version, std::uint64_t received,
                                   std::uint64_t total) {
  const std::string received_text = megabytes_text(received);
  const std::string total_text = megabytes_text(total);
  return fill_template("ZEFORA {} indiriliyor…  {} / {} MB", {version, received_text, total_text});
}

std::uint32_t download_position(std::uint64_t received, std::uint64_t total) {
  if (total == 0)
    return 0;
  const Wide position = Wide{received} * 100u / total;
  constexpr std::uint32_t kLargest = std::numeric_limits<std::uint32_t>::max();
  return position > kLargest ? kLargest : static_cast<std::uint32_t>(position);
}

std::string megabytes_text(std::uint64_t bytes) {
  // Dividing by a power of two is exact, so to_chars rounds the true value
  // (ties to even) and never depends on the locale.
  const double megabytes = static_cast<double>(bytes) / kBytesPerMegabyte;
  char buffer[64];
  // 64 characters hold every 64-bit count in megabytes with one decimal.
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, megabytes, std::chars_format::fixed, 1);
  return std::string(buffer, result.ptr);
}

std::optional<std::string> ProgressThinning::update(std::string_view line, std::uint32_t position) {
  const int step = static_cast<int>((position < 100 ? position : 100) / 10);
  if (step == last_step_) {
    // Once a block: the held line's buffer is reused rather than made anew.
    if (held_)
      held_->assign(line);
    else
      held_.emplace(line);
    return std::nullopt;
  }
  last_step_ = step;
  held_.reset();
  return std::string(line);
}

std::optional<std::string> ProgressThinning::end_run() {
  last_step_ = -1;
  return std::exchange(held_, std::nullopt);
}

}  // namespace zefora
