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
class PosixSetupLauncher : public SetupLauncher {
 public:
  enum class ChildExits {
    kLeftAlone,       // the caller's SIGCHLD handling stays as it is
    kReapedBySystem,  // SIGCHLD is ignored, so an ended setup leaves no zombie
  };

  explicit PosixSetupLauncher(ChildExits child_exits = ChildExits::kLeftAlone)
      : child_exits_(child_exits) {}

  std::int64_t launch(const std::string& full_path) override;

 private:
  ChildExits child_exits_;
};

}  // namespace zefora
