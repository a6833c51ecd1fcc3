#include "setup/win32/shell_launcher.hpp"

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdint>

#include "common/wide_text.hpp"
#include "common/win32/win32_handles.hpp"

namespace zefora {

namespace {

class ShellLauncher final : public SetupLauncher {
 public:
  // The hold that `setup` carries keeps the file as verified during the call.
  std::int64_t launch(const StagedSetup& setup) override {
    const WideText verb = to_wide_text("runas");
    const WideText file = to_wide_text(setup.full_path);
    const HINSTANCE result =
        ShellExecuteW(nullptr, wide(verb), wide(file), nullptr, nullptr, SW_SHOWNORMAL);
    // The result is a number in a handle's clothing, signed by convention.
    return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(result));
  }
};

}  // namespace

std::unique_ptr<SetupLauncher> make_shell_launcher() {
  return std::make_unique<ShellLauncher>();
}

}  // namespace zefora
