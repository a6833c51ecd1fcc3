#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/failure_text.hpp"

namespace zefora {

// The complete text of a failed file operation: the system's message for the
// error followed by " (os error {code})", captured right after the failing
// call by the platform layer (see system_error_text below).
struct SystemError {
  std::string text;

  friend bool operator==(const SystemError&, const SystemError&) = default;
};

// "{message} (os error {code})", the message without trailing tabs, line
// feeds, form feeds, carriage returns and blanks.
std::string system_error_text(std::string_view message, std::int64_t code);

// One write call's outcome: bytes written (0 included), or interrupted before
// anything was written, or a failure.
struct WriteResult {
  enum class Kind { kWritten, kInterrupted, kFailed } kind = Kind::kWritten;
  std::size_t written = 0;
  SystemError error;  // for kFailed
};

// A file opened for writing; destroying it closes its handle.
class StagedFile {
 public:
  virtual ~StagedFile() = default;

  // The largest count one write call may be given.
  virtual std::size_t largest_write() const = 0;
  virtual WriteResult write(std::span<const std::uint8_t> bytes) = 0;
  virtual std::expected<void, SystemError> flush() = 0;
};

// The file operations that staging needs from the platform.
class StagingFileSystem {
 public:
  virtual ~StagingFileSystem() = default;

  // The user's temporary directory, ending with the platform's separator.
  virtual std::expected<std::string, SystemError> temporary_directory() = 0;

  // The platform's own path separator: '\\' or '/'.
  virtual char separator() const = 0;

  // Creates `path` and every missing folder above it. A folder that exists
  // already counts as created; anything else under one of the names fails.
  virtual std::expected<void, SystemError> create_folders(const std::string& path) = 0;

  // Removes the file at `path`, read-only or not. Failures are not reported.
  virtual void remove_file(const std::string& path) = 0;

  // Opens or creates the file for writing and cuts it to length 0.
  virtual std::expected<std::unique_ptr<StagedFile>, SystemError> open_for_writing(
      const std::string& path) = 0;
};

inline constexpr std::string_view kStagingFolderName = "zefora-kurulum";

// "ZEFORA_{version}_setup.exe" with every character that cannot stand in a
// Windows file name (\ / : * ? " < > | and everything below U+0020) as '_'.
std::string setup_file_name(std::string_view version);

// `first` and `second` with `separator` between them, unless `first` already
// ends in '\' or '/'.
std::string join_path(std::string_view first, std::string_view second, char separator);

// Writes the verified setup bytes into the staging folder of the temporary
// directory and gives the full path of the file. Fails with
// "Geçici klasör açılamadı: {}" or "Dosya yazılamadı: {}"; the file handle is
// closed on both outcomes and nothing written is removed.
Outcome<std::string> stage_setup_file(StagingFileSystem& files,
                                      std::span<const std::uint8_t> setup_bytes,
                                      std::string_view version);

}  // namespace zefora
