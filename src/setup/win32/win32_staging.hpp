#pragma once

#include <cstdint>
#include <expected>
#include <functional>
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
// ERROR_ALREADY_EXISTS, as a file does), and so does a folder whose final
// path, once every folder above is held, names another folder. The hold
// names the setup file by the path it was written by also when a file left
// under the name in another case keeps that case.
// Points where a test acts between two steps of the staging, as another
// program of the same user could.
struct Win32StagingHooks {
  // Called with the staging folder open and its final path read, before the
  // folders above it are held.
  std::function<void(const std::string& final_path)> after_folder_final_path;
};

std::unique_ptr<StagingFileSystem> make_win32_staging(Win32StagingHooks hooks = {});

// "{message} (os error {code})" with the message FormatMessageW gives for
// `code` in the user's language, or one of the two fallback texts when it
// gives none or gives invalid UTF-16.
std::string system_error_text(std::uint32_t code);

// The same text from what FormatMessageW produced: its UTF-16 output, or the
// GetLastError code of its failure.
std::string system_error_text_from(std::uint32_t code,
                                   std::expected<std::u16string_view, std::uint32_t> message);

}  // namespace zefora
