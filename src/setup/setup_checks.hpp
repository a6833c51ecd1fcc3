#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/failure_text.hpp"

namespace zefora {

// Status texts of the steps, shared by the setup and the publishers' tool.
inline constexpr std::string_view kSearchingText = "Son sürüm aranıyor…";
inline constexpr std::string_view kVerifyingText = "İmza doğrulanıyor…";
inline constexpr std::string_view kStartingText = "Kurulum başlatılıyor…";

// The two checks made once the setup file's download has ended: the status
// must be exactly 200 ("Kurulum dosyası indirilemedi (HTTP {}).") and the body
// not empty ("Kurulum dosyası boş indi.").
Outcome<void> judge_setup_download(std::uint32_t status_code, std::size_t body_size);

// Decodes the manifest's signature field and verifies the setup bytes against
// the public key; the first failure text of the two steps, and "İmza
// okunamadı. Kurulum güvenlik gereği durduruldu." when memory runs out.
Outcome<void> check_setup_signature(std::span<const std::uint8_t> setup_bytes,
                                    std::string_view signature_field,
                                    std::string_view public_key_text);

}  // namespace zefora
