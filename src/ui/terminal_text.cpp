#include "ui/terminal_text.hpp"

#include "common/text_rules.hpp"
#include "common/utf8.hpp"

namespace zefora {

namespace {

bool drives_terminal(char32_t code, LineFeeds line_feeds) {
  if (code == U'\n')
    return line_feeds == LineFeeds::kEscaped;
  return is_control_character(code) || is_direction_control(code);
}

// Appends `prefix` and the `digits` lowest hexadecimal digits of `value`.
void append_escape(std::string& out, char prefix, char32_t value, std::size_t digits) {
  out += '\\';
  out += prefix;
  out += hex_digits(value, digits);
}

}  // namespace

TerminalText terminal_text(std::string_view text, LineFeeds line_feeds, std::size_t max_columns) {
  TerminalText shown;
  shown.text.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const Utf8Character character = read_utf8_character(text, at);
    if (!character.well_formed) {
      // Byte by byte: each one of an ill-formed stretch is an escape of its own.
      if (max_columns - shown.columns < 4)
        break;
      append_escape(shown.text, 'x', static_cast<unsigned char>(text[at]), 2);
      shown.columns += 4;
      ++at;
      continue;
    }
    if (drives_terminal(character.code_point, line_feeds)) {
      // C0 and DEL as the byte they are; the others (all below U+10000) as
      // their code point.
      const bool byte = character.code_point < 0x80;
      const std::size_t width = byte ? 4 : 6;
      if (max_columns - shown.columns < width)
        break;
      append_escape(shown.text, byte ? 'x' : 'u', character.code_point, byte ? 2 : 4);
      shown.columns += width;
    } else {
      if (max_columns - shown.columns < 1)
        break;
      shown.text.append(text.substr(at, character.length));
      shown.columns += 1;
    }
    at += character.length;
  }
  return shown;
}

std::string escape_for_terminal(std::string_view text, LineFeeds line_feeds) {
  return terminal_text(text, line_feeds).text;
}

}  // namespace zefora
