// The Windows program: builds the real services, runs the setup and ends the
// process with the run's exit code.
#include <windows.h>

#include <memory>

#include "common/win32/system_library.hpp"
#include "http/win32/winhttp_transport.hpp"
#include "setup/build_settings.hpp"
#include "setup/setup_sequence.hpp"
#include "setup/win32/shell_launcher.hpp"
#include "setup/win32/win32_process_end.hpp"
#include "setup/win32/win32_staging.hpp"
#include "ui/win32/progress_window.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Before anything can load a DLL. Where Windows refuses, every DLL the
  // program loads itself is still taken from System32 by its own flag.
  (void)zefora::search_dlls_in_system32_only();
  zefora::Win32ProcessEnd process;
  const std::unique_ptr<zefora::UserInterface> ui = zefora::make_win32_user_interface(process);
  const std::unique_ptr<zefora::HttpsTransport> transport = zefora::make_winhttp_transport();
  const std::unique_ptr<zefora::StagingFileSystem> files = zefora::make_win32_staging();
  const std::unique_ptr<zefora::SetupLauncher> launcher = zefora::make_shell_launcher();
  const int exit_code =
      zefora::run_setup_sequence(zefora::SetupPlatform{*ui, *transport, *files, *launcher, process},
                                 zefora::built_in_settings());
  process.end_process(exit_code);
}
