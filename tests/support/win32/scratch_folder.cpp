/*
 * Gives tests a folder of their own and cleans up after them. ScratchFolder claims an unused name
 * under the temporary directory and deletes the tree when destroyed. TemporaryDirectoryOverride
 * changes TMP, which GetTempPathW consults first, so a ScratchFolder made during its life lands
 * under the new path. Paths are kept in UTF-8 and pass through wide_path before each Win32 call.
 */
#include "support/win32/scratch_folder.hpp"

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "common/wide_text.hpp"

namespace zefora::testing_support {

namespace {

std::string utf8_of(const std::wstring& wide) {
  const std::filesystem::path path(wide);
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Removes `folder` and everything in it, read-only entries included, with
// plain Win32 calls: one pass, no retries, failures left behind.
void remove_tree(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..")
        continue;
      const std::wstring path = folder + L"\\" + name;
      // DeleteFileW refuses read-only files, so the attributes are reset first; `entry` still
      // holds the old ones for the directory test below.
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        remove_tree(path);
      else
        DeleteFileW(path.c_str());
    } while (FindNextFileW(search, &entry));
    // An open search handle could keep the folder itself from being removed.
    FindClose(search);
  }
  SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_NORMAL);
  RemoveDirectoryW(folder.c_str());
}

}  // namespace

std::wstring wide_path(const std::string& utf8) {
  const WideText units = to_wide_text(utf8);
  // The last unit is not part of the text, so `units` must hold at least one.
  return std::wstring(reinterpret_cast<const wchar_t*>(units.data()), units.size() - 1);
}

ScratchFolder::ScratchFolder() {
  wchar_t temporary[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
  if (length == 0 || length > MAX_PATH)
    throw std::runtime_error("GetTempPathW failed");
  // Wine counts process ids from a low number again in each new prefix
  // session, so a name may be left over from an earlier run: take the next.
  static std::atomic<unsigned> counter{0};
  const std::string stem = utf8_of(std::wstring(temporary, length)) + "zefora-test-Çağrı-" +
                           std::to_string(GetCurrentProcessId()) + "-";
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // The counter is shared by the whole process. If the names ending in 0 and 1 are taken, the
    // third attempt creates the one ending in 2.
    path_ = stem + std::to_string(counter++);
    if (CreateDirectoryW(wide_path(path_).c_str(), nullptr))
      return;
    if (GetLastError() != ERROR_ALREADY_EXISTS)
      break;
  }
  throw std::runtime_error("CreateDirectoryW failed for " + path_);
}

ScratchFolder::~ScratchFolder() {
  remove_tree(wide_path(path_));
}

TemporaryDirectoryOverride::TemporaryDirectoryOverride(const std::string& utf8_path) {
  wchar_t old[32768];
  const DWORD length = GetEnvironmentVariableW(L"TMP", old, 32768);
  // A length of 32768 or more is the size needed, with no value copied.
  had_value_ = length > 0 && length < 32768;
  if (had_value_)
    old_value_.assign(old, length);
  SetEnvironmentVariableW(L"TMP", wide_path(utf8_path).c_str());
}

TemporaryDirectoryOverride::~TemporaryDirectoryOverride() {
  // Passing nullptr deletes the variable. Nested overrides must end in reverse order.
  SetEnvironmentVariableW(L"TMP", had_value_ ? old_value_.c_str() : nullptr);
}

bool wait_for_file(const std::string& utf8_path, std::chrono::milliseconds limit) {
  const std::wstring path = wide_path(utf8_path);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A limit of zero gives false without looking once.
  while (std::chrono::steady_clock::now() < deadline) {
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace zefora::testing_support
