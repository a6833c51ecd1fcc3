#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/failure_text.hpp"
#include "signature/minisign_text.hpp"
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
// and not empty ("Kurulum dosyası boş indi."); then `on_accepted` runs (the
// setup shows kVerifyingText there), and the signature step of
// check_setup_signature follows. Gives the first failure text; `on_accepted`
// has run exactly when the download checks passed. Memory running out in the
// download checks gives the transfer's
// interrupted_download_text(windows_code::kNotEnoughMemory); whatever
// `on_accepted` throws passes through.
Outcome<void> check_setup_download(std::uint32_t status_code, std::span<const std::uint8_t> body,
                                   std::string_view signature_field,
                                   std::string_view public_key_text,
                                   const std::function<void()>& on_accepted,
                                   bool body_beyond_limit = false);

// The same for a body whose digest was taken while it arrived: the same
// order and texts, and the signature step of check_setup_signature with
// `body_digest`, so that no pass over the body is left. `body` must be the
// bytes the digest was taken of, unchanged since.
Outcome<void> check_setup_download(std::uint32_t status_code, std::span<const std::uint8_t> body,
                                   const SetupDigest& body_digest, std::string_view signature_field,
                                   std::string_view public_key_text,
                                   const std::function<void()>& on_accepted,
                                   bool body_beyond_limit = false);

// The signature step alone: decodes the manifest's signature field and
// verifies the setup bytes against the public key; the first failure text of
// the two, and "İmza okunamadı. Kurulum güvenlik gereği durduruldu." when
// memory runs out.
Outcome<void> check_setup_signature(std::span<const std::uint8_t> setup_bytes,
                                    std::string_view signature_field,
                                    std::string_view public_key_text);

// The same with the digest of `setup_bytes` taken beforehand (see
// verify_setup_signature).
Outcome<void> check_setup_signature(std::span<const std::uint8_t> setup_bytes,
                                    const SetupDigest& digest, std::string_view signature_field,
                                    std::string_view public_key_text);

// As much of the signature step as needs neither the setup bytes nor a key:
// the field decoded and its signature text read as check_setup_signature
// decodes and reads them, with the same texts. Gives the signature, which a
// check with bytes and key then judges further.
Outcome<MinisignSignature> read_signature_field(std::string_view signature_field);

}  // namespace zefora
