#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace zefora {

// The two build settings as a built program keeps them (see
// setup/build_settings.hpp).
struct ExecutableSettings {
  std::string update_address;
  std::string public_key_text;
};

// Reads the settings record from the settings section of a Windows PE
// program (signed or not: the certificate table lies after every section)
// or of a 64-bit little-endian ELF program, by the file's own section
// table. Fails with one English sentence: "not a Windows or Linux program",
// "a broken section table", "no settings section (built before the settings
// had one?)", "a broken settings record".
std::expected<ExecutableSettings, std::string> read_executable_settings(
    std::span<const std::uint8_t> file);

}  // namespace zefora
