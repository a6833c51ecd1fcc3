#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace zefora::testing_support {

// A program started by a test as a process of its own. It is ended
// (TerminateProcess) if it still runs when this is destroyed, so a failing
// test leaves nothing behind.
class ChildProgram {
 public:
  // Starts `program` (UTF-8 path) with `arguments`, each quoted; throws when
  // it cannot be started.
  ChildProgram(const std::string& program, const std::vector<std::string>& arguments);
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  // Its exit code once it has ended, waiting at most `milliseconds`;
  // nothing when it still runs then.
  std::optional<DWORD> wait(DWORD milliseconds);

 private:
  PROCESS_INFORMATION process_{};
};

}  // namespace zefora::testing_support
