#pragma once

#include "setup/setup_sequence.hpp"

namespace zefora {

// The update address and public key this program was built with (the CMake
// cache variables ZEFORA_UPDATE_URL and ZEFORA_PUBLIC_KEY).
BuildSettings built_in_settings();

}  // namespace zefora
