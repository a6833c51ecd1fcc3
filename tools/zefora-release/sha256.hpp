#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zefora {

// The SHA-256 digest (libsodium's), as the published checksums give it,
// taken piece by piece: after add() of pieces in order, digest() is the
// digest of their concatenation.
class Sha256 {
 public:
  Sha256();

  void add(std::span<const std::uint8_t> bytes);

  // The digest of everything added so far; adding may go on after it.
  std::array<std::uint8_t, 32> digest() const;

 private:
  // The library's hash state, kept here so that this header needs none of
  // its declarations; its size and alignment are checked where it is used.
  alignas(16) std::array<std::byte, 104> state_;
};

// `bytes` as lower-case hexadecimal, two digits a byte.
std::string hex_text(std::span<const std::uint8_t> bytes);

}  // namespace zefora
