#pragma once

#include <memory>

#include "setup/launch.hpp"

namespace zefora {

// Starts the staged file at its full path through ShellExecuteW with the
// "runas" verb, no owner window, no parameters, no directory and
// SW_SHOWNORMAL; gives the call's result as a signed number (above 32 on
// success, 5 when access was denied). The full path is the final path of the
// held file; the staged setup's hold keeps the file and every folder of that
// path from being changed, renamed or replaced until the call has returned.
std::unique_ptr<SetupLauncher> make_shell_launcher();

}  // namespace zefora
