// Shows arbitrary bytes the way the terminal does: what comes out is UTF-8
// that holds nothing a terminal obeys (no C0 but the kept line feed, no DEL,
// C1 or direction control), takes one column per character, and every
// cut is a start of the whole text that fits its columns and stops short only
// by less than the widest escape.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/text_rules.hpp"
#include "fuzz_properties.hpp"
#include "ui/terminal_text.hpp"

namespace {

using zefora::fuzz::is_valid_utf8;
using zefora::fuzz::require;

constexpr std::size_t kWidestEscape = 6;  // "\u202e"

// The code points of text that is known to be valid UTF-8.
template <typename Visit>
void for_each_code_point(std::string_view text, Visit visit) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t code_point = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k)
      code_point = code_point << 6 | (static_cast<std::uint8_t>(text[i + k]) & 0x3Fu);
    visit(code_point);
    i += length;
  }
}

void check_shown(std::string_view input, const zefora::TerminalText& shown, bool line_feeds_kept) {
  require(is_valid_utf8(shown.text), "the shown text is not UTF-8", input);
  std::size_t characters = 0;
  for_each_code_point(shown.text, [&](std::uint32_t c) {
    ++characters;
    const bool kept_line_feed = c == '\n' && line_feeds_kept;
    require(kept_line_feed || !zefora::is_control_character(c), "a control character is shown raw",
            input);
    require(!zefora::is_direction_control(c), "a direction control is shown raw", input);
  });
  require(characters == shown.columns, "the columns are not the characters shown", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte chooses how line feeds are shown and how many columns the
  // cut may take; the rest is the text.
  if (size < 1)
    return 0;
  const bool kept = (data[0] & 0x80u) != 0;
  const std::size_t max_columns = data[0] & 0x7Fu;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const zefora::LineFeeds line_feeds =
      kept ? zefora::LineFeeds::kKept : zefora::LineFeeds::kEscaped;

  const zefora::TerminalText whole = zefora::terminal_text(text, line_feeds);
  check_shown(text, whole, kept);
  require(whole.text == zefora::escape_for_terminal(text, line_feeds), "the two forms differ",
          text);

  const zefora::TerminalText cut = zefora::terminal_text(text, line_feeds, max_columns);
  check_shown(text, cut, kept);
  require(cut.columns <= max_columns, "the cut takes more columns than it may", text);
  require(whole.text.starts_with(cut.text), "the cut is not a start of the whole text", text);
  require(cut.text == whole.text || cut.columns + kWidestEscape > max_columns,
          "the cut stops short of what fits", text);
  return 0;
}
