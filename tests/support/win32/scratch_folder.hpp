#pragma once

#include <chrono>
#include <string>

namespace zefora::testing_support {

// A new, empty folder of its own under the Windows temporary directory, named
// with Turkish letters so that every path through it needs real UTF-16.
// Removed with everything in it (read-only files included) when destroyed.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // UTF-8, without a trailing backslash.
  const std::string& path() const { return path_; }

  // path() + "\\" + name.
  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};

// Points the temporary directory of this process (TMP) at `utf8_path` until
// destroyed; the old value comes back then.
class TemporaryDirectoryOverride {
 public:
  explicit TemporaryDirectoryOverride(const std::string& utf8_path);
  ~TemporaryDirectoryOverride();
  TemporaryDirectoryOverride(const TemporaryDirectoryOverride&) = delete;
  TemporaryDirectoryOverride& operator=(const TemporaryDirectoryOverride&) = delete;

 private:
  bool had_value_ = false;
  std::wstring old_value_;
};

std::wstring wide_path(const std::string& utf8);

// Whether the file at `utf8_path` exists within `limit`, looked for every
// 20 ms: for files that another process makes whole (by a rename).
bool wait_for_file(const std::string& utf8_path, std::chrono::milliseconds limit);

}  // namespace zefora::testing_support
