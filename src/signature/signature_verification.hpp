#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "common/failure_text.hpp"
#include "signature/crypto_primitives.hpp"
#include "signature/minisign_text.hpp"

namespace zefora {

// Reads the built-in `public_key_text` as verify_setup_signature reads it
// first. Fails with "Gömülü public key okunamadı: {}" and the verifier's
// reason.
Outcome<MinisignPublicKey> read_built_in_public_key(std::string_view public_key_text);

// Reads `signature_text` as verify_setup_signature reads it. Fails with
// "İmza çözülemedi: {}" and the verifier's reason.
Outcome<MinisignSignature> read_setup_signature(std::string_view signature_text);

// Reads `public_key_text`, then `signature_text`, and accepts `setup_bytes`
// only for a prehashed signature by that key whose signature and global
// signature both verify. Fails with "Gömülü public key okunamadı: {}",
// "İmza çözülemedi: {}" or the long refusal text.
Outcome<void> verify_setup_signature(std::span<const std::uint8_t> setup_bytes,
                                     std::string_view signature_text,
                                     std::string_view public_key_text);

// The digest a prehashed signature covers, taken of the setup bytes while
// they arrive: each block is added as it lies in the body, right after it was
// appended, so that once the last byte is in only the signature's own checks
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

// verify_setup_signature for bytes whose digest was taken as they arrived:
// the same reading, order, checks and texts, with `digest` in place of
// hashing `setup_bytes`. Refuses, with the long refusal text, a digest that
// does not cover exactly as many bytes as `setup_bytes` holds.
Outcome<void> verify_setup_signature(std::span<const std::uint8_t> setup_bytes,
                                     const SetupDigest& digest, std::string_view signature_text,
                                     std::string_view public_key_text);

}  // namespace zefora
