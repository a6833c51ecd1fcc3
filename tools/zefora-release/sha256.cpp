#include "zefora-release/sha256.hpp"

#include <sodium.h>

#include "common/text_rules.hpp"

namespace zefora {

namespace {

// The storage that Sha256 keeps for the library's state.
crypto_hash_sha256_state* hash_state(std::array<std::byte, 104>& storage) {
  static_assert(sizeof(crypto_hash_sha256_state) == sizeof storage);
  static_assert(alignof(crypto_hash_sha256_state) <= 16);
  return reinterpret_cast<crypto_hash_sha256_state*>(storage.data());
}

}  // namespace

// libsodium's SHA-256 needs no sodium_init and cannot fail.
Sha256::Sha256() {
  crypto_hash_sha256_init(hash_state(state_));
}

void Sha256::add(std::span<const std::uint8_t> bytes) {
  crypto_hash_sha256_update(hash_state(state_), bytes.data(),
                            static_cast<unsigned long long>(bytes.size()));
}

std::array<std::uint8_t, 32> Sha256::digest() const {
  static_assert(crypto_hash_sha256_BYTES == 32);
  // Finishing consumes the state: a copy is finished, so adding can go on.
  alignas(16) std::array<std::byte, 104> finished = state_;
  std::array<std::uint8_t, 32> digest{};
  crypto_hash_sha256_final(hash_state(finished), digest.data());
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
