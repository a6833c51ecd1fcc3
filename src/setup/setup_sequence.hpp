#pragma once

#include <string_view>

#include "common/process_end.hpp"
#include "http/https_transport.hpp"
#include "setup/launch.hpp"
#include "setup/staging.hpp"
#include "ui/user_interface.hpp"

namespace zefora {

// Everything of the platform that the sequence reaches.
struct SetupPlatform {
  UserInterface& ui;
  HttpsTransport& transport;
  StagingFileSystem& files;
  SetupLauncher& launcher;
  ProcessEnd& process;
};

// The two build settings.
struct BuildSettings {
  std::string_view update_address;       // https URL whose path is "/surum/latest.json"
  std::string_view embedded_public_key;  // minisign public key text
};

// The whole run: window, manifest, download, signature check, staging, launch
// and one notice. Returns 0 after the information notice has been dismissed.
// After any failure it closes the window, shows the error notice and ends the
// process with 1 through `platform.process`; it returns 1 only when that call
// comes back (as it does in tests). Memory running out inside a step ends the
// run with that step's failure text; a call of the user interface that runs
// out is left undone and the run goes on; std::bad_alloc never leaves it.
int run_setup_sequence(const SetupPlatform& platform, const BuildSettings& settings);

}  // namespace zefora
