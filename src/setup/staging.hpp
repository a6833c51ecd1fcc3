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

// One read call's outcome: bytes read (0 at the end of the file), or
// interrupted before anything was read, or a failure.
struct ReadResult {
  enum class Kind { kRead, kInterrupted, kFailed } kind = Kind::kRead;
  std::size_t count = 0;
  SystemError error;  // for kFailed
};

// The written setup file, opened again for reading only, so that what is
// checked and started is the file that was written: on Windows nobody can
// change, rename or remove it while this lives; on POSIX the launcher starts
// it through this descriptor. Destroying it closes its handle.
class SetupFileHold {
 public:
  virtual ~SetupFileHold() = default;

  // Reads the next bytes of the file into `block`, from its first byte on.
  virtual ReadResult read(std::span<std::uint8_t> block) = 0;
};

// Taking the hold: the hold, or (kReplaced) the name now leads to another
// file than the one that was written, or a failure.
struct HoldResult {
  enum class Kind { kHeld, kReplaced, kFailed } kind = Kind::kHeld;
  std::unique_ptr<SetupFileHold> hold;  // for kHeld
  SystemError error;                    // for kFailed
  // For kHeld: the path that names the held file, by which the launcher
  // starts it. On Windows it is read from the held handle itself; a last name
  // that differs from the written one only in case is given as written.
  std::string path;
};

// A file opened for writing; destroying it closes its handle.
class StagedFile {
 public:
  virtual ~StagedFile() = default;

  // The largest count one write call may be given.
  virtual std::size_t largest_write() const = 0;
  virtual WriteResult write(std::span<const std::uint8_t> bytes) = 0;
  virtual std::expected<void, SystemError> flush() = 0;

  // Ends the writing: closes the file for writing and opens the same file
  // again for reading only, as the hold. Nothing is written after this call.
  virtual HoldResult hold() = 0;
};

// The staging folder, opened once: every file operation names its file
// relative to this folder. The files it opens must be destroyed before it.
class StagingFolder {
 public:
  virtual ~StagingFolder() = default;

  // The folder's own path, as the platform names the folder it opened (on
  // Windows its long, final form): the files of the folder are written and
  // started by this path joined with their names.
  virtual std::string path() const = 0;

  // Removes the file `name`, read-only or not. Failures are not reported.
  virtual void remove_file(const std::string& name) = 0;

  // Opens or creates the file `name` for writing and cuts it to length 0.
  virtual std::expected<std::unique_ptr<StagedFile>, SystemError> open_for_writing(
      const std::string& name) = 0;
};

// The file operations that staging needs from the platform.
class StagingFileSystem {
 public:
  virtual ~StagingFileSystem() = default;

  // The user's temporary directory, ending with the platform's separator.
  virtual std::expected<std::string, SystemError> temporary_directory() = 0;

  // The platform's own path separator: '\\' or '/'.
  virtual char separator() const = 0;

  // Creates `path` and every missing folder above it, and opens it. A folder
  // that exists already counts as created; anything else under one of the
  // names fails, and so does a link under the staging folder's own name.
  virtual std::expected<std::unique_ptr<StagingFolder>, SystemError> open_folder(
      const std::string& path) = 0;
};

// The verified setup as it lies on disk: its full path, and the platform's
// hold that keeps it as verified. The sequence hands it to the launcher and
// destroys it right after the launch call has returned.
struct StagedSetup {
  std::string full_path;
  std::unique_ptr<SetupFileHold> hold;
};

// The refusal of a file on disk that is not the verified one.
inline constexpr std::string_view kStagedFileChangedText =
    "Diske yazılan kurulum dosyası doğrulanan dosyayla aynı değil. Kurulum güvenlik gereği "
    "durduruldu.";

inline constexpr std::string_view kStagingFolderName = "zefora-kurulum";

// "ZEFORA_{version}_setup.exe" with every character that cannot stand in a
// Windows file name (\ / : * ? " < > | and everything below U+0020), '%', and
// every direction control (is_direction_control) as one '_'.
std::string setup_file_name(std::string_view version);

// `first` and `second` with `separator` between them, unless `first` already
// ends in '\' or '/'.
std::string join_path(std::string_view first, std::string_view second, char separator);

// Writes the verified setup bytes into the staging folder of the temporary
// directory, takes the hold on the written file and reads it back through
// the hold, block by block: the result holds the file only when it holds
// exactly `setup_bytes` and the hold names it by the path it was written by.
// Fails with "Geçici klasör açılamadı: {}" or "Dosya yazılamadı: {}" (the
// hold cannot be taken or read included), or with kStagedFileChangedText when
// the file on disk is another, lies under another path or holds other bytes,
// and with "Dosya yazılamadı: out of memory" when memory runs out. On failure
// every handle is closed; nothing written is removed.
Outcome<StagedSetup> stage_setup_file(StagingFileSystem& files,
                                      std::span<const std::uint8_t> setup_bytes,
                                      std::string_view version);

}  // namespace zefora
