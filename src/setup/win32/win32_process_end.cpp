/*
 * Ends the process without unwinding, so destructors of callers' locals never run.
 */
#include "setup/win32/win32_process_end.hpp"

#include <windows.h>

namespace zefora {

void Win32ProcessEnd::end_process(int exit_code) {
  ExitProcess(static_cast<UINT>(exit_code));
}

}  // namespace zefora
