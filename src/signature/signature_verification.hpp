#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/failure_text.hpp"
#include "signature/crypto_primitives.hpp"
#include "signature/minisign_text.hpp"

namespace zefora {

// The digest a prehashed signature covers, taken of the setup piece by piece
// as it comes: the setup adds each downloaded block as it lies in the body,
// right after it was appended, and the release tool each block it reads from
// the file, so that once the last byte is in only the signature's own checks
// remain. Counts the bytes it covers.
class SetupDigest {
 public:
  void add(std::span<const std::uint8_t> block);

  std::uint64_t size() const { return size_; }
  std::array<std::uint8_t, 64> value() const { return hash_.digest(); }

 private:
  Blake2b512 hash_;
  std::uint64_t size_ = 0;
};

// Reads the built-in `public_key_text` as verify_setup_signature reads it
// first. Fails with "Gömülü public key okunamadı: {}" and the verifier's
// reason.
Outcome<MinisignPublicKey> read_built_in_public_key(std::string_view public_key_text);

// Reads `public_key_text`, then `signature_text` (read_signature_text), and
// accepts the setup of `setup_size` bytes whose digest is `setup_digest` only
// for a prehashed signature by that key whose signature and global signature
// both verify. A digest that does not cover exactly `setup_size` bytes is not
// of that setup and is refused. Fails with "Gömülü public key okunamadı: {}"
// or "İmza çözülemedi: {}" with the verifier's reason, or with the long
// refusal text.
Outcome<void> verify_setup_signature(std::uint64_t setup_size, const SetupDigest& setup_digest,
                                     std::string_view signature_text,
                                     std::string_view public_key_text);

}  // namespace zefora
