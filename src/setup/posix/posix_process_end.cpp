/*
 * Ends the process after flushing stdio, whose buffered output _exit alone would drop.
 */
#include "setup/posix/posix_process_end.hpp"

#include <unistd.h>

#include <cstdio>

namespace zefora {

void PosixProcessEnd::end_process(int exit_code) {
  std::fflush(nullptr);
  ::_exit(exit_code);
}

}  // namespace zefora
