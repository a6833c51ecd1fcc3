#include "signature/signature_verification.hpp"

#include <optional>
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

// The checks of verify_setup_signature; `digest_of_setup` gives the BLAKE2b
// digest of the setup bytes, or nothing when it does not cover them, and is
// only asked once the signature is known to be a prehashed one by the key.
template <typename DigestOfSetup>
Outcome<void> verify_signature(std::string_view signature_text, std::string_view public_key_text,
                               const DigestOfSetup& digest_of_setup) {
  const auto key = read_built_in_public_key(public_key_text);
  if (!key)
    return std::unexpected(key.error());
  const auto signature = read_setup_signature(signature_text);
  if (!signature)
    return std::unexpected(signature.error());
  if (signature->key_id != key->key_id)
    return refuse();
  // Legacy signatures cover the data itself; only the prehashed form is trusted.
  if (!signature->prehashed)
    return refuse();

  const std::optional<std::array<std::uint8_t, 64>> digest = digest_of_setup();
  if (!digest || !ed25519_verify(signature->signature, *digest, key->key))
    return refuse();

  std::vector<std::uint8_t> global_message(signature->signature.begin(),
                                           signature->signature.end());
  global_message.insert(global_message.end(), signature->trusted_comment.begin(),
                        signature->trusted_comment.end());
  if (!ed25519_verify(signature->global_signature, global_message, key->key))
    return refuse();
  return {};
}

}  // namespace

Outcome<MinisignPublicKey> read_built_in_public_key(std::string_view public_key_text) {
  auto key = read_public_key(public_key_text);
  if (!key) {
    return fail(
        fill_template("Gömülü public key okunamadı: {}", {verifier_error_text(key.error())}));
  }
  return *key;
}

Outcome<MinisignSignature> read_setup_signature(std::string_view signature_text) {
  auto signature = read_signature(signature_text);
  if (!signature)
    return fail(fill_template("İmza çözülemedi: {}", {verifier_error_text(signature.error())}));
  return std::move(*signature);
}

void SetupDigest::add(std::span<const std::uint8_t> block) {
  hash_.add(block);
  size_ += block.size();
}

Outcome<void> verify_setup_signature(std::span<const std::uint8_t> setup_bytes,
                                     std::string_view signature_text,
                                     std::string_view public_key_text) {
  return verify_signature(
      signature_text, public_key_text,
      [setup_bytes] { return std::optional(blake2b_512(setup_bytes)); });
}

Outcome<void> verify_setup_signature(std::span<const std::uint8_t> setup_bytes,
                                     const SetupDigest& digest, std::string_view signature_text,
                                     std::string_view public_key_text) {
  return verify_signature(
      signature_text, public_key_text,
      [&]() -> std::optional<std::array<std::uint8_t, 64>> {
        // A digest that covers fewer or more bytes than are held is not theirs.
        if (digest.size() != setup_bytes.size())
          return std::nullopt;
        return digest.value();
      });
}

}  // namespace zefora
