#include "support/win32/scratch_folder.hpp"

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "common/wide_text.hpp"

namespace zefora::testing_support {

namespace {

std::string utf8_of(const std::wstring& wide) {
  const std::filesystem::path path(wide);
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

void make_writable(const std::filesystem::path& root) {
  std::error_code ignored;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

}  // namespace

std::wstring wide_path(const std::string& utf8) {
  const WideText units = to_wide_text(utf8);
  return std::wstring(reinterpret_cast<const wchar_t*>(units.data()), units.size() - 1);
}

ScratchFolder::ScratchFolder() {
  static std::atomic<unsigned> counter{0};
  wchar_t temporary[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
  if (length == 0 || length > MAX_PATH)
    throw std::runtime_error("GetTempPathW failed");
  path_ = utf8_of(std::wstring(temporary, length)) + "zefora-test-Çağrı-" +
          std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
  if (!CreateDirectoryW(wide_path(path_).c_str(), nullptr))
    throw std::runtime_error("CreateDirectoryW failed for " + path_);
}

ScratchFolder::~ScratchFolder() {
  const std::filesystem::path root(wide_path(path_));
  make_writable(root);
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

TemporaryDirectoryOverride::TemporaryDirectoryOverride(const std::string& utf8_path) {
  wchar_t old[32768];
  const DWORD length = GetEnvironmentVariableW(L"TMP", old, 32768);
  had_value_ = length > 0 && length < 32768;
  if (had_value_)
    old_value_.assign(old, length);
  SetEnvironmentVariableW(L"TMP", wide_path(utf8_path).c_str());
}

TemporaryDirectoryOverride::~TemporaryDirectoryOverride() {
  SetEnvironmentVariableW(L"TMP", had_value_ ? old_value_.c_str() : nullptr);
}

std::string read_file(const std::string& utf8_path) {
  std::ifstream in(std::filesystem::path(wide_path(utf8_path)), std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read " + utf8_path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& utf8_path, const std::string& bytes) {
  std::ofstream out(std::filesystem::path(wide_path(utf8_path)), std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out)
    throw std::runtime_error("cannot write " + utf8_path);
}

}  // namespace zefora::testing_support
