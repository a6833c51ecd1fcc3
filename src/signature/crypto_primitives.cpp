#include "signature/crypto_primitives.hpp"

#include <sodium.h>

namespace zefora {

namespace {

// sodium_init is thread-safe and idempotent; the static makes it run once.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

std::array<std::uint8_t, 64> blake2b_512(std::span<const std::uint8_t> bytes) {
  static_assert(crypto_generichash_BYTES_MAX == 64);
  std::array<std::uint8_t, 64> digest{};
  sodium_ready();
  crypto_generichash(digest.data(), digest.size(), bytes.data(),
                     static_cast<unsigned long long>(bytes.size()), nullptr, 0);
  return digest;
}

bool ed25519_verify(std::span<const std::uint8_t> signature, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> public_key) {
  if (signature.size() != crypto_sign_BYTES || public_key.size() != crypto_sign_PUBLICKEYBYTES) {
    return false;
  }
  if (!sodium_ready())
    return false;
  return crypto_sign_verify_detached(signature.data(), message.data(),
                                     static_cast<unsigned long long>(message.size()),
                                     public_key.data()) == 0;
}

}  // namespace zefora
