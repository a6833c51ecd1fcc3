#include "zefora-release/sha256.hpp"

#include <sodium.h>

#include "common/text_rules.hpp"

namespace zefora {

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) {
  static_assert(crypto_hash_sha256_BYTES == 32);
  std::array<std::uint8_t, 32> digest{};
  // libsodium's SHA-256 needs no sodium_init and cannot fail.
  crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
  return digest;
}

std::string hex_text(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes)
    out += hex_digits(byte, 2);
  return out;
}

}  // namespace zefora
