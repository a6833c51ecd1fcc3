#include "setup/build_settings.hpp"
#include "zefora-release/build_identity.hpp"

namespace zefora {

ReleaseToolSettings release_tool_settings() {
  const BuildSettings settings = built_in_settings();
  return {settings.update_address, settings.embedded_public_key};
}

}  // namespace zefora
