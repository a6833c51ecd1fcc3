#pragma once

#include "common/process_end.hpp"

namespace zefora {

// Ends the process at once with the code (ExitProcess).
class Win32ProcessEnd : public ProcessEnd {
 public:
  [[noreturn]] void end_process(int exit_code) override;
};

}  // namespace zefora
