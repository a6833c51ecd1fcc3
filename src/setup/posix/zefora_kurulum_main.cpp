// The Linux program: builds the real services and runs the setup.
#include <cstdio>

#include "http/posix/curl_transport.hpp"
#include "setup/build_settings.hpp"
#include "setup/posix/posix_launcher.hpp"
#include "setup/posix/posix_process_end.hpp"
#include "setup/posix/posix_staging.hpp"
#include "setup/setup_sequence.hpp"
#include "ui/posix/standard_streams.hpp"
#include "ui/posix/terminal_ui.hpp"

int main() {
  // Without a safe place for the standard streams nothing may be opened:
  // there is nowhere to say so, and the exit code is all that is left.
  if (!zefora::prepare_standard_streams())
    return 1;
  zefora::PosixProcessEnd process;
  zefora::TerminalUserInterface ui(stderr, stdout, process);
  const std::unique_ptr<zefora::HttpsTransport> transport = zefora::make_curl_transport();
  zefora::PosixStagingFileSystem files;
  zefora::PosixSetupLauncher launcher(zefora::PosixSetupLauncher::ChildExits::kReapedBySystem);
  return zefora::run_setup_sequence(zefora::SetupPlatform{ui, *transport, files, launcher, process},
                                    zefora::built_in_settings());
}
