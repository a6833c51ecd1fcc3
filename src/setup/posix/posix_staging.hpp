#pragma once

#include <string>

#include "setup/staging.hpp"

namespace zefora {

// "{strerror text} (os error {errno})" for `error_number`.
SystemError posix_system_error(int error_number);

// Staging with POSIX files. The temporary directory is $TMPDIR (else /tmp)
// with a trailing '/'. Folders are created with mode 0700. Because the
// temporary directory is usually shared between users, the last folder of
// create_folders must, when it exists already, be a real directory (not a
// symbolic link) owned by this user and not writable by group or others;
// otherwise it fails with the EACCES text. Files are created with mode 0700
// and never opened through a symbolic link.
class PosixStagingFileSystem : public StagingFileSystem {
 public:
  std::expected<std::string, SystemError> temporary_directory() override;
  char separator() const override { return '/'; }
  std::expected<void, SystemError> create_folders(const std::string& path) override;
  void remove_file(const std::string& path) override;
  std::expected<std::unique_ptr<StagedFile>, SystemError> open_for_writing(
      const std::string& path) override;
};

}  // namespace zefora
