#include "signature/signature_verification.hpp"

#include <string>
#include <utility>
#include <vector>

#include "common/text_template.hpp"
#include "signature/crypto_primitives.hpp"

namespace zefora {

namespace {

constexpr std::string_view kRefusedText =
    "İndirilen kurulum dosyasının imzası GEÇERSİZ.\n\nDosya değiştirilmiş ya da eksik inmiş "
    "olabilir. Kurulum güvenlik gereği durduruldu. Lütfen tekrar deneyin; sorun sürerse bizimle "
    "iletişime geçin.";

std::unexpected<FailureText> refuse() {
  return fail(std::string(kRefusedText));
}

}  // namespace

Outcome<MinisignSignature> read_setup_signature(std::string_view signature_text) {
  auto signature = read_signature(signature_text);
  if (!signature)
    return fail(fill_template("İmza çözülemedi: {}", {verifier_error_text(signature.error())}));
  return std::move(*signature);
}

Outcome<void> verify_setup_signature(std::span<const std::uint8_t> setup_bytes,
                                     std::string_view signature_text,
                                     std::string_view public_key_text) {
  const auto key = read_public_key(public_key_text);
  if (!key) {
    return fail(
        fill_template("Gömülü public key okunamadı: {}", {verifier_error_text(key.error())}));
  }
  const auto signature = read_setup_signature(signature_text);
  if (!signature)
    return std::unexpected(signature.error());
  if (signature->key_id != key->key_id)
    return refuse();
  // Legacy signatures cover the data itself; only the prehashed form is trusted.
  if (!signature->prehashed)
    return refuse();

  const auto digest = blake2b_512(setup_bytes);
  if (!ed25519_verify(signature->signature, digest, key->key))
    return refuse();

  std::vector<std::uint8_t> global_message(signature->signature.begin(),
                                           signature->signature.end());
  global_message.insert(global_message.end(), signature->trusted_comment.begin(),
                        signature->trusted_comment.end());
  if (!ed25519_verify(signature->global_signature, global_message, key->key))
    return refuse();
  return {};
}

}  // namespace zefora
