#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace zefora {

// Whether the line feeds of a text are its own line breaks (a notice, whose
// paragraphs they separate) or characters like any other (a status line, or a
// value printed on a line of its own).
enum class LineFeeds { kKept, kEscaped };

// A text ready for a terminal or redirected output, and how many columns it
// takes (one per character, an escape one per character it is written with).
struct TerminalText {
  std::string text;
  std::size_t columns = 0;
};

inline constexpr std::size_t kUncut = std::numeric_limits<std::size_t>::max();

// `text`, which may come from outside (a manifest, a server, a file name, a
// system message), with everything that could drive a terminal shown escaped:
// C0 controls (a line feed only when `line_feeds` is kEscaped) and DEL as
// "\x1b", C1 controls and the direction controls (is_direction_control) as
// "\u202e", and every byte that is not
// part of well-formed UTF-8 as "\xff". Everything else, a backslash included,
// is kept as it is. The result holds at most `max_columns` columns and is never
// cut inside a character or an escape.
TerminalText terminal_text(std::string_view text, LineFeeds line_feeds,
                           std::size_t max_columns = kUncut);

// terminal_text(text, line_feeds).text: the whole text, escaped.
std::string escape_for_terminal(std::string_view text, LineFeeds line_feeds);

}  // namespace zefora
