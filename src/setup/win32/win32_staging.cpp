#include "setup/win32/win32_staging.hpp"

#include <windows.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "common/text_template.hpp"
#include "common/wide_text.hpp"
#include "common/win32/win32_handles.hpp"

namespace zefora {

namespace {

std::unexpected<SystemError> fail(DWORD code) {
  return std::unexpected(SystemError{system_error_text(code)});
}

bool is_folder(const WideText& path) {
  const DWORD attributes = GetFileAttributesW(wide(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The folder above `path`, or empty at the top (a drive, a share or a bare name).
std::string parent_folder(const std::string& path) {
  std::size_t end = path.find_last_not_of("\\/");
  if (end == std::string::npos)
    return {};
  const std::size_t separator = path.find_last_of("\\/", end);
  if (separator == std::string::npos)
    return {};
  end = path.find_last_not_of("\\/", separator);
  if (end == std::string::npos)
    return {};
  return path.substr(0, end + 1);
}

std::expected<void, SystemError> create_folder_tree(const std::string& path) {
  const WideText wide_path = to_wide_text(path);
  if (CreateDirectoryW(wide(wide_path), nullptr))
    return {};
  const DWORD code = GetLastError();
  // An existing folder is fine; anything else by that name is not, and keeps
  // the code of the failed creation (ERROR_ALREADY_EXISTS for a file).
  if (is_folder(wide_path))
    return {};
  const std::string parent = parent_folder(path);
  if (code != ERROR_PATH_NOT_FOUND || parent.empty())
    return fail(code);

  if (auto created = create_folder_tree(parent); !created)
    return created;
  if (CreateDirectoryW(wide(wide_path), nullptr))
    return {};
  const DWORD retry_code = GetLastError();
  if (is_folder(wide_path))
    return {};
  return fail(retry_code);
}

using TempPathFunction = DWORD(WINAPI*)(DWORD, LPWSTR);

TempPathFunction temp_path_function() {
  static const TempPathFunction chosen = [] {
    const HMODULE kernel = GetModuleHandleA("kernel32");
    const FARPROC found = kernel != nullptr ? GetProcAddress(kernel, "GetTempPath2W") : nullptr;
    if (found == nullptr)
      return &GetTempPathW;
    // The detour through void(*)() is how a looked-up address becomes its
    // real function type without a cast-function-type warning.
    return reinterpret_cast<TempPathFunction>(reinterpret_cast<void (*)()>(found));
  }();
  return chosen;
}

// The file's identity: which volume, which file on it.
struct FileIdentity {
  DWORD volume = 0;
  DWORD index_high = 0;
  DWORD index_low = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

std::expected<FileIdentity, DWORD> identity_of(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file, &information))
    return std::unexpected(GetLastError());
  return FileIdentity{information.dwVolumeSerialNumber, information.nFileIndexHigh,
                      information.nFileIndexLow};
}

HoldResult hold_failure(DWORD code) {
  return HoldResult{HoldResult::Kind::kFailed, nullptr, SystemError{system_error_text(code)}};
}

class Win32SetupFileHold final : public SetupFileHold {
 public:
  explicit Win32SetupFileHold(FileHandle file) : file_(std::move(file)) {}

  ReadResult read(std::span<std::uint8_t> block) override {
    const DWORD count =
        static_cast<DWORD>(std::min<std::size_t>(block.size(), std::numeric_limits<DWORD>::max()));
    DWORD got = 0;
    if (!ReadFile(file_.get(), block.data(), count, &got, nullptr)) {
      const DWORD code = GetLastError();
      return ReadResult{ReadResult::Kind::kFailed, 0, SystemError{system_error_text(code)}};
    }
    return ReadResult{ReadResult::Kind::kRead, got, {}};
  }

 private:
  FileHandle file_;
};

class Win32StagedFile final : public StagedFile {
 public:
  Win32StagedFile(FileHandle file, std::string path)
      : file_(std::move(file)), path_(std::move(path)) {}

  std::size_t largest_write() const override { return std::numeric_limits<DWORD>::max(); }

  WriteResult write(std::span<const std::uint8_t> bytes) override {
    const DWORD count = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), largest_write()));
    DWORD written = 0;
    if (!WriteFile(file_.get(), bytes.data(), count, &written, nullptr)) {
      const DWORD code = GetLastError();
      return WriteResult{WriteResult::Kind::kFailed, 0, SystemError{system_error_text(code)}};
    }
    return WriteResult{WriteResult::Kind::kWritten, written, {}};
  }

  std::expected<void, SystemError> flush() override {
    if (!FlushFileBuffers(file_.get()))
      return fail(GetLastError());
    return {};
  }

  // Reading with read sharing only: while the hold lives nobody can open the
  // file for writing or for deleting, so it can be neither changed, renamed,
  // replaced nor removed, and the elevated start can still read it. Between
  // the two handles the file is unguarded; the identity here and the
  // caller's read-back find what happened to it then.
  HoldResult hold() override {
    const auto written = identity_of(file_.get());
    if (!written)
      return hold_failure(written.error());
    file_.reset();
    FileHandle held(CreateFileW(wide(to_wide_text(path_)), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr));
    if (!held)
      return hold_failure(GetLastError());
    const auto found = identity_of(held.get());
    if (!found)
      return hold_failure(found.error());
    if (*found != *written)
      return HoldResult{HoldResult::Kind::kReplaced, nullptr, {}};
    return HoldResult{
        HoldResult::Kind::kHeld, std::make_unique<Win32SetupFileHold>(std::move(held)), {}};
  }

 private:
  FileHandle file_;
  std::string path_;
};

// Windows names files by path: the folder is its path.
class Win32StagingFolder final : public StagingFolder {
 public:
  explicit Win32StagingFolder(std::string path) : path_(std::move(path)) {}

  void remove_file(const std::string& name) override {
    const WideText wide_path = to_wide_text(join_path(path_, name, '\\'));
    const DWORD attributes = GetFileAttributesW(wide(wide_path));
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      const DWORD writable = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
      SetFileAttributesW(wide(wide_path), writable == 0 ? FILE_ATTRIBUTE_NORMAL : writable);
    }
    DeleteFileW(wide(wide_path));
  }

  std::expected<std::unique_ptr<StagedFile>, SystemError> open_for_writing(
      const std::string& name) override {
    std::string path = join_path(path_, name, '\\');
    const WideText wide_path = to_wide_text(path);
    FileHandle file(CreateFileW(wide(wide_path), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, 0, nullptr));
    const DWORD code = GetLastError();
    if (!file)
      return fail(code);
    if (code == ERROR_ALREADY_EXISTS) {
      FILE_END_OF_FILE_INFO end_of_file{};
      end_of_file.EndOfFile.QuadPart = 0;
      if (!SetFileInformationByHandle(file.get(), FileEndOfFileInfo, &end_of_file,
                                      sizeof end_of_file)) {
        return fail(GetLastError());
      }
    }
    return std::make_unique<Win32StagedFile>(std::move(file), std::move(path));
  }

 private:
  std::string path_;
};

class Win32Staging final : public StagingFileSystem {
 public:
  std::expected<std::string, SystemError> temporary_directory() override {
    const TempPathFunction get_temp_path = temp_path_function();
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    for (;;) {
      const DWORD length = get_temp_path(static_cast<DWORD>(buffer.size()), buffer.data());
      if (length == 0)
        return fail(GetLastError());
      if (length < buffer.size()) {
        auto path = to_utf8_text(
            std::u16string_view(reinterpret_cast<const char16_t*>(buffer.data()), length));
        if (!path)
          return fail(ERROR_NO_UNICODE_TRANSLATION);
        return std::move(*path);
      }
      // Too small: the call gave the size it needs, terminator included. The
      // path may grow between two calls, so ask again with that size.
      buffer.resize(std::max<std::size_t>(length, buffer.size() + 1));
    }
  }

  char separator() const override { return '\\'; }

  std::expected<std::unique_ptr<StagingFolder>, SystemError> open_folder(
      const std::string& path) override {
    if (auto created = create_folder_tree(path); !created)
      return std::unexpected(created.error());
    return std::make_unique<Win32StagingFolder>(path);
  }
};

}  // namespace

std::unique_ptr<StagingFileSystem> make_win32_staging() {
  return std::make_unique<Win32Staging>();
}

std::string system_error_text_from(std::uint32_t code,
                                   std::expected<std::u16string_view, std::uint32_t> message) {
  if (!message) {
    return fill_template("OS Error {} (FormatMessageW() returned error {})",
                         {decimal(std::uint64_t{code}), decimal(std::uint64_t{message.error()})});
  }
  const auto text = to_utf8_text(*message);
  if (!text)
    return fill_template("OS Error {} (FormatMessageW() returned invalid UTF-16)",
                         {decimal(std::uint64_t{code})});
  return system_error_text(*text, std::int64_t{code});
}

std::string system_error_text(std::uint32_t code) {
  constexpr DWORD kUnits = 2048;
  wchar_t buffer[kUnits];
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, 0, buffer, kUnits, nullptr);
  if (length == 0)
    return system_error_text_from(code,
                                  std::unexpected(static_cast<std::uint32_t>(GetLastError())));
  return system_error_text_from(
      code, std::u16string_view(reinterpret_cast<const char16_t*>(buffer), length));
}

}  // namespace zefora
