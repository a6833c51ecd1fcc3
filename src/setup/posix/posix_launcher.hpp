#pragma once

#include <cstdint>
#include <string>

#include "setup/launch.hpp"

namespace zefora {

// The launch result code for the error number that starting a program gave
// (0 for success): success 42; a failure gives its error number, so that the
// user sees the code the system gave (EACCES, a file on a noexec mount for
// instance, 13). Linux asks no question before a start, so no failure is a
// refusal: an error number that the shell's convention would read as a
// refusal or a success (EIO 5, every number above 32) is given negated.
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
