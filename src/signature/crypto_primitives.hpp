#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zefora {

// The unkeyed 64-byte BLAKE2b digest of `bytes`, taken in one pass.
std::array<std::uint8_t, 64> blake2b_512(std::span<const std::uint8_t> bytes);

// The same digest taken piece by piece: after add() of pieces in order,
// digest() equals blake2b_512 of their concatenation.
class Blake2b512 {
 public:
  Blake2b512();

  void add(std::span<const std::uint8_t> bytes);

  // The digest of everything added so far; adding may go on after it.
  std::array<std::uint8_t, 64> digest() const;

 private:
  // The library's hash state, kept here so that this header needs none of
  // its declarations; its size and alignment are checked where it is used.
  alignas(64) std::array<std::byte, 384> state_;
};

// True only when `signature` is a valid Ed25519 signature of `message` by
// `public_key`, with the scalar half below the group order. A signature that
// is not 64 bytes or a key that is not 32 bytes is refused before any
// verification is tried.
bool ed25519_verify(std::span<const std::uint8_t> signature, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> public_key);

}  // namespace zefora
