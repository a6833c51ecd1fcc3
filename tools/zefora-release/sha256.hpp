#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace zefora {

// The SHA-256 digest of `bytes` (libsodium's), as the published checksums give it.
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes);

// `bytes` as lower-case hexadecimal, two digits a byte.
std::string hex_text(std::span<const std::uint8_t> bytes);

}  // namespace zefora
