#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "setup/staging.hpp"

namespace zefora {

// The staging file operations with the wide Windows calls. Paths are UTF-8 on
// our side and UTF-16 towards Windows; every failure carries
// system_error_text(GetLastError()) read right after the failing call. The
// temporary directory comes from GetTempPath2W where kernel32 offers it, else
// from GetTempPathW (looked up once per process). The staging folder is held
// with every folder above it, none of them sharing deletion, until the folder,
// its files and their holds are all gone; it is named by its final path. A
// link under its name, or a folder that cannot be held, fails (a link with
// ERROR_ALREADY_EXISTS, as a file does).
std::unique_ptr<StagingFileSystem> make_win32_staging();

// "{message} (os error {code})" with the message FormatMessageW gives for
// `code` in the user's language, or one of the two fallback texts when it
// gives none or gives invalid UTF-16.
std::string system_error_text(std::uint32_t code);

// The same text from what FormatMessageW produced: its UTF-16 output, or the
// GetLastError code of its failure.
std::string system_error_text_from(std::uint32_t code,
                                   std::expected<std::u16string_view, std::uint32_t> message);

}  // namespace zefora
