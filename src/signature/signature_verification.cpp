#include "signature/signature_verification.hpp"

#include <string>
#include <vector>

#include "common/text_template.hpp"
#include "signature/minisign_text.hpp"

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

void SetupDigest::add(std::span<const std::uint8_t> block) {
  hash_.add(block);
  size_ += block.size();
}

Outcome<MinisignPublicKey> read_built_in_public_key(std::string_view public_key_text) {
  auto key = read_public_key(public_key_text);
  if (!key) {
    return fail(
        fill_template("Gömülü public key okunamadı: {}", {verifier_error_text(key.error())}));
  }
  return *key;
}

Outcome<void> verify_setup_signature(std::uint64_t setup_size, const SetupDigest& setup_digest,
                                     std::string_view signature_text,
                                     std::string_view public_key_text) {
  const auto key = read_built_in_public_key(public_key_text);
  if (!key)
    return std::unexpected(key.error());
  const auto signature = read_signature_text(signature_text);
  if (!signature)
    return fail(fill_template("İmza çözülemedi: {}", {verifier_error_text(signature.error())}));
  if (signature->key_id != key->key_id)
    return refuse();
  // Legacy signatures cover the data itself; only the prehashed form is trusted.
  if (!signature->prehashed)
    return refuse();
  // A digest that covers fewer or more bytes than the setup has is not its digest.
  if (setup_digest.size() != setup_size ||
      !ed25519_verify(signature->signature, setup_digest.value(), key->key))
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
