#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zefora {

// UTF-16 code units followed by one 0 unit: the form every Windows call that
// takes text gets. Kept as char16_t so that the conversion is portable; the
// Windows layer passes data() on as a wide string.
using WideText = std::vector<char16_t>;

// Converts UTF-8 to UTF-16 (characters above U+FFFF as surrogate pairs) and
// appends one 0 unit. NUL characters inside the text are converted like any
// other. A byte sequence that is not valid UTF-8 becomes U+FFFD, one per
// maximal invalid subpart, so that no input is ever dropped silently.
WideText to_wide_text(std::string_view utf8);

// to_wide_text for a text that a window or a message box shows: every NUL
// inside the text becomes U+FFFD, since Windows would end the text there, and
// so does every direction control (is_direction_control), which would
// reorder what the user reads.
WideText to_shown_wide_text(std::string_view utf8);

// Converts UTF-16 code units (no closing 0 unit expected; a 0 unit inside is
// converted like any other) to UTF-8. Nothing when `units` holds a surrogate
// that is not part of a pair.
std::optional<std::string> to_utf8_text(std::u16string_view units);

}  // namespace zefora
