#pragma once

#include <cstdint>
#include <string>

#include "setup/launch.hpp"

namespace zefora {

// The launch result code for the error number that starting a program gave
// (0 for success): success 42; EACCES and EPERM 5, so a file that may not be
// run counts as refused; ENOENT 2; ENOTDIR 3; ENOMEM 8; ENOEXEC 11; ETXTBSY
// 26; every other error 0.
std::int64_t launch_result_for_errno(int error_number);

// Starts the staged file as a program, with no arguments and this process's
// environment, in a session of its own, with standard input, output and error
// on /dev/null and the default signal dispositions. Linux has no elevation
// prompt: the setup asks for rights itself. The started process is never
// waited for.
//
// The program is started through the descriptor of its PosixSetupFileHold
// (/proc/self/fd/N), never through its path, so what runs is the file that
// was written and checked. That descriptor stays open in the started
// program, since an interpreter must open a script through it; a script sees
// /proc/self/fd/N as its $0. Without such a hold nothing is started (EBADF).
class PosixSetupLauncher : public SetupLauncher {
 public:
  enum class ChildExits {
    kLeftAlone,       // the caller's SIGCHLD handling stays as it is
    kReapedBySystem,  // SIGCHLD is ignored, so an ended setup leaves no zombie
  };

  explicit PosixSetupLauncher(ChildExits child_exits = ChildExits::kLeftAlone)
      : child_exits_(child_exits) {}

  std::int64_t launch(const StagedSetup& setup) override;

 private:
  ChildExits child_exits_;
};

}  // namespace zefora
