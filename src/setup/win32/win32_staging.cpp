#include "setup/win32/win32_staging.hpp"

#include <windows.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "common/text_template.hpp"
#include "common/wide_text.hpp"
#include "common/win32/system_library.hpp"
#include "common/win32/win32_handles.hpp"
#include "setup/windows_paths.hpp"

namespace zefora {

namespace {

std::unexpected<SystemError> fail(DWORD code) {
  return std::unexpected(SystemError{system_error_text(code)});
}

bool is_folder(const WideText& path) {
  const DWORD attributes = GetFileAttributesW(wide(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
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
    TempPathFunction found = &GetTempPathW;
    // Left at GetTempPathW where kernel32 has no GetTempPath2W.
    if (const HMODULE kernel = GetModuleHandleA("kernel32"); kernel != nullptr)
      static_cast<void>(find_function(kernel, "GetTempPath2W", found));
    return found;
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
  return HoldResult{HoldResult::Kind::kFailed, nullptr, SystemError{system_error_text(code)}, {}};
}

// The path of the open `handle` as Windows resolves it now: every link
// followed, long names, in UTF-8, without the "\\?\" that Windows puts first
// ("\\?\UNC\" becomes "\\"), so that the shell takes it as it is.
std::expected<std::string, DWORD> final_path_of(HANDLE handle) {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  DWORD length = 0;
  for (;;) {
    length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0)
      return std::unexpected(GetLastError());
    if (path_fits_buffer(length, buffer.size()))
      break;
    // Too small: the call gave the size it needs, terminator included.
    buffer.resize(std::max<std::size_t>(length, buffer.size() + 1));
  }
  auto path = to_utf8_text(without_final_path_prefix(
      std::u16string_view(reinterpret_cast<const char16_t*>(buffer.data()), length)));
  if (!path)
    return std::unexpected(static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  return std::move(*path);
}

bool same_name_ignoring_case(std::string_view first, std::string_view second) {
  const WideText wide_first = to_wide_text(first);
  const WideText wide_second = to_wide_text(second);
  return CompareStringOrdinal(wide(wide_first), static_cast<int>(wide_first.size() - 1),
                              wide(wide_second), static_cast<int>(wide_second.size() - 1),
                              TRUE) == CSTR_EQUAL;
}

// A folder, opened so that nobody can rename, replace or remove it while the
// handle lives (deleting is not shared; reading and writing are). A link or
// anything else that is not a plain folder is refused with
// ERROR_ALREADY_EXISTS, as a file under the name is.
std::expected<FileHandle, DWORD> hold_folder(const std::string& path) {
  // Traversing counts as reading, so sharing is checked against this handle.
  FileHandle folder(
      CreateFileW(wide(to_wide_text(path)), FILE_READ_ATTRIBUTES | FILE_TRAVERSE | SYNCHRONIZE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder)
    return std::unexpected(GetLastError());
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(folder.get(), &information))
    return std::unexpected(GetLastError());
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return std::unexpected(static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  return folder;
}

// Every folder of a path held, from the first one below the volume's root
// down to the staging folder itself.
using HeldFolders = std::vector<FileHandle>;

struct StagingFolderHold {
  std::string path;  // the folder's final path
  std::shared_ptr<const HeldFolders> folders;
};

// Opens the folder at `path` and holds it and every folder above it, so that
// the final path of the folder names it, and nothing else, until the holds
// are released. Windows marks a link under the folder's own name as a
// reparse point; where a link is followed all the same (Wine), its final
// path ends in another name.
std::expected<StagingFolderHold, DWORD> hold_staging_folder(const std::string& path,
                                                            const Win32StagingHooks& hooks) {
  auto staging = hold_folder(path);
  if (!staging)
    return std::unexpected(staging.error());
  auto final_path = final_path_of(staging->get());
  if (!final_path)
    return std::unexpected(final_path.error());
  if (hooks.after_folder_final_path)
    hooks.after_folder_final_path(*final_path);
  if (!same_name_ignoring_case(last_name(*final_path), last_name(path)))
    return std::unexpected(static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  const std::size_t first = below_root(*final_path);
  if (first == std::string::npos)
    return std::unexpected(static_cast<DWORD>(ERROR_BAD_PATHNAME));

  auto folders = std::make_shared<HeldFolders>();
  for (std::size_t end = final_path->find('\\', first); end != std::string::npos;
       end = final_path->find('\\', end + 1)) {
    auto above = hold_folder(final_path->substr(0, end));
    if (!above)
      return std::unexpected(above.error());
    folders->push_back(std::move(*above));
  }
  // With every folder above held, the final path can no longer change: it
  // must lead to the folder opened first. A final path read before a folder
  // above was moved may be stale (Wine keeps the old one), so the name is
  // opened once more and the identities compared.
  auto again = hold_folder(*final_path);
  if (!again)
    return std::unexpected(again.error());
  const auto opened = identity_of(staging->get());
  const auto named = identity_of(again->get());
  if (!opened)
    return std::unexpected(opened.error());
  if (!named)
    return std::unexpected(named.error());
  if (*opened != *named)
    return std::unexpected(static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  folders->push_back(std::move(*staging));
  return StagingFolderHold{std::move(*final_path), std::move(folders)};
}

// The held file and every folder of its path: while it lives, its path names
// this file and no other.
class Win32SetupFileHold final : public SetupFileHold {
 public:
  Win32SetupFileHold(FileHandle file, std::shared_ptr<const HeldFolders> folders)
      : file_(std::move(file)), folders_(std::move(folders)) {}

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
  std::shared_ptr<const HeldFolders> folders_;
};

class Win32StagedFile final : public StagedFile {
 public:
  Win32StagedFile(FileHandle file, std::string path, std::shared_ptr<const HeldFolders> folders)
      : file_(std::move(file)), path_(std::move(path)), folders_(std::move(folders)) {}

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
      return HoldResult{HoldResult::Kind::kReplaced, nullptr, {}, {}};
    // The path the shell is given, read from the held handle: the caller
    // compares it with the path written.
    auto final_path = final_path_of(held.get());
    if (!final_path)
      return hold_failure(final_path.error());
    // A file left under the name in another case ("zefora_2.0.1_SETUP.exe")
    // is reused and keeps its own case on disk. It is the written file (the
    // identity above), in the held folder: the written path names it.
    if (parent_folder(*final_path) == parent_folder(path_) &&
        same_name_ignoring_case(last_name(*final_path), last_name(path_)))
      *final_path = path_;
    return HoldResult{HoldResult::Kind::kHeld,
                      std::make_unique<Win32SetupFileHold>(std::move(held), folders_),
                      {},
                      std::move(*final_path)};
  }

 private:
  FileHandle file_;
  std::string path_;
  std::shared_ptr<const HeldFolders> folders_;
};

// Windows names files by path: the folder is its final path, held with
// every folder above it.
class Win32StagingFolder final : public StagingFolder {
 public:
  explicit Win32StagingFolder(StagingFolderHold held)
      : path_(std::move(held.path)), folders_(std::move(held.folders)) {}

  std::string path() const override { return path_; }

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
                                      sizeof end_of_file))
        return fail(GetLastError());
    }
    return std::make_unique<Win32StagedFile>(std::move(file), std::move(path), folders_);
  }

 private:
  std::string path_;
  std::shared_ptr<const HeldFolders> folders_;
};

class Win32Staging final : public StagingFileSystem {
 public:
  explicit Win32Staging(Win32StagingHooks hooks) : hooks_(std::move(hooks)) {}

  std::expected<std::string, SystemError> temporary_directory() override {
    const TempPathFunction get_temp_path = temp_path_function();
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    for (;;) {
      const DWORD length = get_temp_path(static_cast<DWORD>(buffer.size()), buffer.data());
      if (length == 0)
        return fail(GetLastError());
      if (path_fits_buffer(length, buffer.size())) {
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
    auto held = hold_staging_folder(path, hooks_);
    if (!held)
      return fail(held.error());
    return std::make_unique<Win32StagingFolder>(std::move(*held));
  }

 private:
  Win32StagingHooks hooks_;
};

}  // namespace

std::unique_ptr<StagingFileSystem> make_win32_staging(Win32StagingHooks hooks) {
  return std::make_unique<Win32Staging>(std::move(hooks));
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
