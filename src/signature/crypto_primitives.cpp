/*
 * Hashes with BLAKE2b and checks Ed25519 signatures through libsodium. The one-pass function and
 * the class agree because both ask for 64 bytes and pass no key. The class keeps the library's
 * state in its own storage; its constructor readies the library and sets up that state, which
 * add() and digest() then rely on.
 */
#include "signature/crypto_primitives.hpp"

#include <sodium.h>

namespace zefora {

namespace {

// sodium_init is thread-safe and idempotent; the static makes it run once.
bool sodium_ready() {
  // sodium_init gives 0 the first time, 1 when it was already done and -1 on failure, so both
  // non-negative results count as ready.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The storage that Blake2b512 keeps for the library's state.
crypto_generichash_state* hash_state(std::array<std::byte, 384>& storage) {
  // The cast below needs storage that fits: a libsodium whose state had another size or a stricter
  // alignment stops the build here.
  static_assert(sizeof(crypto_generichash_state) == sizeof storage);
  static_assert(alignof(crypto_generichash_state) <= 64);
  return reinterpret_cast<crypto_generichash_state*>(storage.data());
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

Blake2b512::Blake2b512() {
  sodium_ready();
  crypto_generichash_init(hash_state(state_), nullptr, 0, 64);
}

void Blake2b512::add(std::span<const std::uint8_t> bytes) {
  crypto_generichash_update(hash_state(state_), bytes.data(),
                            static_cast<unsigned long long>(bytes.size()));
}

std::array<std::uint8_t, 64> Blake2b512::digest() const {
  // Finishing consumes the state: a copy is finished, so adding can go on.
  alignas(64) std::array<std::byte, 384> finished = state_;
  std::array<std::uint8_t, 64> digest{};
  // The length given here must be the 64 passed to crypto_generichash_init.
  crypto_generichash_final(hash_state(finished), digest.data(), digest.size());
  return digest;
}

bool ed25519_verify(std::span<const std::uint8_t> signature, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> public_key) {
  if (signature.size() != crypto_sign_BYTES || public_key.size() != crypto_sign_PUBLICKEYBYTES)
    return false;
  if (!sodium_ready())
    return false;
  // libsodium returns 0 for a valid signature and -1 otherwise.
  return crypto_sign_verify_detached(signature.data(), message.data(),
                                     static_cast<unsigned long long>(message.size()),
                                     public_key.data()) == 0;
}

}  // namespace zefora
