#include "ui/progress_line.hpp"

#include <bit>
#include <limits>
#include <utility>

#include "common/text_template.hpp"
#include "ui/user_interface.hpp"

namespace zefora {

namespace {
// 128-bit arithmetic keeps every product of a 64-bit count exact.
__extension__ typedef unsigned __int128 Uint128;

// A megabyte is 2^20 bytes; a 64-bit float holds 53 significant bits.
constexpr int kMegabyteBits = 20;
constexpr int kDoubleDigits = 53;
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
  const Uint128 position = Uint128{received} * 100u / total;
  constexpr std::uint32_t kLargest = std::numeric_limits<std::uint32_t>::max();
  return position > kLargest ? kLargest : static_cast<std::uint32_t>(position);
}

std::string megabytes_text(std::uint64_t bytes) {
  // Whole numbers only: the value that the 64-bit float conversion gives
  // (nearest, ties to even, so 2^64 - 1 becomes 2^64), then that value × 10 ×
  // 2^-20 rounded to the nearest, ties to even. Floating-point formatting
  // would bring large tables into the Windows executable for this one line.
  Uint128 value = bytes;
  const auto width = static_cast<int>(std::bit_width(bytes));
  if (width > kDoubleDigits) {
    const Uint128 unit = Uint128{1} << (width - kDoubleDigits);
    const Uint128 dropped = value & (unit - 1);
    value -= dropped;
    if (dropped > unit / 2 || (dropped == unit / 2 && (value & unit) != 0))
      value += unit;
  }
  const Uint128 scaled = value * 10u;
  auto tenths = static_cast<std::uint64_t>(scaled >> kMegabyteBits);
  const Uint128 rest = scaled & ((Uint128{1} << kMegabyteBits) - 1);
  const Uint128 half = Uint128{1} << (kMegabyteBits - 1);
  if (rest > half || (rest == half && tenths % 2 != 0))
    ++tenths;
  std::string text = decimal(tenths / 10);
  text += '.';
  text += static_cast<char>('0' + tenths % 10);
  return text;
}

std::optional<std::string> ProgressThinning::update(std::string_view line, std::uint32_t position) {
  const int step = static_cast<int>(shown_position(position) / 10);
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
