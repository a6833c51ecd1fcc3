#include "ui/terminal_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/printable_bytes.hpp"

namespace zefora {
namespace {

TEST(TerminalText, HostileTextsAreShownEscaped) {
  const struct {
    std::string text;
    std::string status;  // as a status line shows it: every line feed escaped
    std::string notice;  // as a notice shows it: line feeds kept
  } cases[] = {
      {"ZEFORA 1.4.2 indiriliyor…", "ZEFORA 1.4.2 indiriliyor…", "ZEFORA 1.4.2 indiriliyor…"},
      // Sets the window title, then clears the screen.
      {"1.4.2\x1b]0;ele geçirildi\x07\x1b[2J", "1.4.2\\x1b]0;ele geçirildi\\x07\\x1b[2J",
       "1.4.2\\x1b]0;ele geçirildi\\x07\\x1b[2J"},
      {"a\nb\r\n\tc", "a\\x0ab\\x0d\\x0a\\x09c", "a\nb\\x0d\n\\x09c"},
      {std::string("nul\0end\x01\x1f", 9), "nul\\x00end\\x01\\x1f", "nul\\x00end\\x01\\x1f"},
      {"del\x7f", "del\\x7f", "del\\x7f"},
      // C1 controls, the CSI among them, as UTF-8; U+00A0 is the first that stays.
      {"\xc2\x80\xc2\x9b"
       "2J\xc2\x9f\xc2\xa0",
       "\\u0080\\u009b2J\\u009f\xc2\xa0", "\\u0080\\u009b2J\\u009f\xc2\xa0"},
      // Every direction control: marks, embeddings, overrides and isolates;
      // their neighbours stay.
      {"\u061b\u061c\u061d\u200d\u200e\u200f\u2010",
       "\u061b\\u061c\u061d\u200d\\u200e\\u200f\u2010",
       "\u061b\\u061c\u061d\u200d\\u200e\\u200f\u2010"},
      {"\u2029\u202a\u202b\u202c\u202d\u202e\u202f",
       "\u2029\\u202a\\u202b\\u202c\\u202d\\u202e\u202f",
       "\u2029\\u202a\\u202b\\u202c\\u202d\\u202e\u202f"},
      {"\u2065\u2066\u2067\u2068\u2069\u206a", "\u2065\\u2066\\u2067\\u2068\\u2069\u206a",
       "\u2065\\u2066\\u2067\\u2068\\u2069\u206a"},
      {"exe.\u202etxt", "exe.\\u202etxt", "exe.\\u202etxt"},
      // Bytes that are not UTF-8: each one on its own.
      {"\xff\xfe", "\\xff\\xfe", "\\xff\\xfe"},
      {"a\xe2\x82z", "a\\xe2\\x82z", "a\\xe2\\x82z"},
      {"\xc0\xaf\xed\xa0\x80", "\\xc0\\xaf\\xed\\xa0\\x80", "\\xc0\\xaf\\xed\\xa0\\x80"},
      {"\xc2", "\\xc2", "\\xc2"},
      // A backslash is kept, and so are characters beyond the first plane.
      {"C:\\tmp\\x1b \xf0\x9f\x98\x80", "C:\\tmp\\x1b \xf0\x9f\x98\x80",
       "C:\\tmp\\x1b \xf0\x9f\x98\x80"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::printable_bytes(c.text));
    EXPECT_EQ(escape_for_terminal(c.text, LineFeeds::kEscaped), c.status);
    EXPECT_EQ(escape_for_terminal(c.text, LineFeeds::kKept), c.notice);
  }
}

TEST(TerminalText, CutCountsColumnsAndKeepsCharactersAndEscapesWhole) {
  const struct {
    std::string text;
    std::size_t max_columns;
    std::string shown;
    std::size_t columns;
  } cases[] = {
      {"Hazırlanıyor…", 13, "Hazırlanıyor…", 13},
      {"Hazırlanıyor…", 12, "Hazırlanıyor", 12},
      {"Hazırlanıyor…", 4, "Hazı", 4},
      {"İmza", 1, "İ", 1},
      {"abc", 0, "", 0},
      {"", 5, "", 0},
      {"ab\x1b", 6, "ab\\x1b", 6},
      {"ab\x1b", 5, "ab", 2},
      {"ab\x1b"
       "c",
       6, "ab\\x1b", 6},
      {"\u202eab", 6, "\\u202e", 6},
      {"\u202eab", 5, "", 0},
      {"a\xff\xfe", 8, "a\\xff", 5},
      {"a\xff\xfe", 9, "a\\xff\\xfe", 9},
      {"a\nb", 4, "a", 1},
      {"\xf0\x9f\x98\x80z", 1, "\xf0\x9f\x98\x80", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::printable_bytes(c.text) + " in " + std::to_string(c.max_columns));
    const TerminalText shown = terminal_text(c.text, LineFeeds::kEscaped, c.max_columns);
    EXPECT_EQ(shown.text, c.shown);
    EXPECT_EQ(shown.columns, c.columns);
  }
  EXPECT_EQ(terminal_text("a\x1b\u202e\xff", LineFeeds::kEscaped).columns, 1u + 4 + 6 + 4);
}

}  // namespace
}  // namespace zefora
