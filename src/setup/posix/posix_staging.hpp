#pragma once

#include <string>

#include "common/posix/posix_handles.hpp"
#include "setup/staging.hpp"

namespace zefora {

// "{strerror text} (os error {errno})" for `error_number`.
SystemError posix_system_error(int error_number);

// The written setup file, open read-only, read from its start. The launcher
// starts the program through this descriptor, so what runs is this file
// whatever its name leads to by then.
class PosixSetupFileHold : public SetupFileHold {
 public:
  explicit PosixSetupFileHold(UniqueFd file) : file_(std::move(file)) {}

  ReadResult read(std::span<std::uint8_t> block) override;

  // The read-only descriptor, close-on-exec; owned by this hold.
  int descriptor() const { return file_.get(); }

 private:
  UniqueFd file_;
};

// Staging with POSIX files. The temporary directory is $TMPDIR (else /tmp)
// with a trailing '/'. Folders are created with mode 0700. Because the
// temporary directory is usually shared between users, open_folder opens the
// staging folder once, without following a symbolic link, and trusts the
// descriptor only when it is a directory owned by this user and not
// writable by group or others (otherwise the EACCES text; a file in its
// place gives the EEXIST text). Every later operation works relative to that
// descriptor, so renaming the folder or putting another at its path changes
// nothing. Files are created with mode 0700 and never opened through a
// symbolic link; a name that leads to anything but a plain file (a FIFO, a
// socket) fails at once with the ENXIO text instead of waiting; the hold is
// the written file itself (same device and inode), else kReplaced, also
// without waiting at a FIFO.
class PosixStagingFileSystem : public StagingFileSystem {
 public:
  std::expected<std::string, SystemError> temporary_directory() override;
  char separator() const override { return '/'; }
  std::expected<std::unique_ptr<StagingFolder>, SystemError> open_folder(
      const std::string& path) override;
};

}  // namespace zefora
