#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/failure_text.hpp"
#include "signature/signature_verification.hpp"

namespace zefora {

// Status texts of the steps, shared by the setup and the publishers' tool.
inline constexpr std::string_view kSearchingText = "Son sürüm aranıyor…";
inline constexpr std::string_view kVerifyingText = "İmza doğrulanıyor…";
inline constexpr std::string_view kStartingText = "Kurulum başlatılıyor…";

// "Kurulum dosyası indirilemedi (2 GiB sınırı aşıldı).": the setup file is
// longer than kSetupBodyLimit, announced or sent.
std::string setup_too_large_text();

// What the setup does with the download of its setup file once the transfer
// has ended, in the setup's order: the status must be exactly 200 ("Kurulum
// dosyası indirilemedi (HTTP {})."), the body within the transfer's limit
// (setup_too_large_text() when `body_beyond_limit`, as HttpsResponse has it)
// and the setup of `setup_size` bytes not empty ("Kurulum dosyası boş
// indi."); then `on_accepted` runs (the setup shows kVerifyingText there),
// and the signature step follows: the field decoded (decode_signature_field)
// and the setup verified by `setup_digest` against the signature text and
// the public key (verify_setup_signature), which refuses a digest that does
// not cover exactly `setup_size` bytes; the digest is looked at only after
// `on_accepted`. Gives the first failure text; `on_accepted` has run exactly
// when the download checks passed. Memory running out gives, in the download
// checks, the transfer's interrupted_download_text(windows_code::kNotEnoughMemory),
// in the signature step "İmza okunamadı. Kurulum güvenlik gereği
// durduruldu."; whatever `on_accepted` throws passes through.
Outcome<void> check_setup_download(std::uint32_t status_code, std::uint64_t setup_size,
                                   const SetupDigest& setup_digest,
                                   std::string_view signature_field,
                                   std::string_view public_key_text,
                                   const std::function<void()>& on_accepted,
                                   bool body_beyond_limit = false);

}  // namespace zefora
