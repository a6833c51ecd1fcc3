#include "zefora-release/build_identity.hpp"

namespace zefora {

ReleaseToolSettings release_tool_settings() {
  return {};
}

}  // namespace zefora
