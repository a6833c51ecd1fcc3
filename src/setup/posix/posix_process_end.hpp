#pragma once

#include "common/process_end.hpp"

namespace zefora {

// Flushes every output stream and ends the process at once with the code,
// without running exit handlers or destructors.
class PosixProcessEnd : public ProcessEnd {
 public:
  [[noreturn]] void end_process(int exit_code) override;
};

}  // namespace zefora
