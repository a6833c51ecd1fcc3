#pragma once

#include <string_view>

#include "setup/setup_sequence.hpp"

namespace zefora {

// The update address and public key this program was built with (the CMake
// cache variables ZEFORA_UPDATE_URL and ZEFORA_PUBLIC_KEY).
BuildSettings built_in_settings();

// Where the built program keeps both settings: the section kSettingsSection
// holds one record, kSettingsMagic, the address's size and the key's size as
// 4-byte little-endian numbers, then the address's bytes and the key's bytes.
// The section's data may be padded after the record.
inline constexpr std::string_view kSettingsSection = ".zefset";
inline constexpr std::string_view kSettingsMagic = "ZEFORA-SETTINGS\n";

}  // namespace zefora
