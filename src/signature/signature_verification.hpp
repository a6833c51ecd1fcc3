#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "common/failure_text.hpp"
#include "signature/minisign_text.hpp"

namespace zefora {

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

}  // namespace zefora
