/*
 * Builds minisign key and signature texts in memory from libsodium primitives. make_signing_key
 * derives the key pair and id from one byte, and the two text functions pack binary fields into a
 * blob and encode it with base64. Both texts carry the same key id, which is how a verifier
 * matches a signature to its key.
 */
#include "support/sodium_signer.hpp"

#include <sodium.h>

#include <vector>

namespace zefora::fakes {

namespace {

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

SigningKey make_signing_key(std::uint8_t seed) {
  // sodium_init returns 1 when it has already run, so only a negative value is a failure; the
  // caller then gets a key of zeros.
  if (sodium_init() < 0)
    return {};
  SigningKey key;
  std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed_bytes{};
  seed_bytes.fill(seed);
  crypto_sign_seed_keypair(key.public_key.data(), key.secret_key.data(), seed_bytes.data());
  for (std::size_t i = 0; i < key.key_id.size(); ++i) {
    // The sum wraps at 256: seed 250 gives the ids 250 to 255, then 0 and 1.
    key.key_id[i] = static_cast<std::uint8_t>(seed + i);
  }
  return key;
}

std::string public_key_text(const SigningKey& key) {
  // The blob is 2 + 8 + 32 = 42 bytes, which encodes to 56 characters without padding.
  std::string blob = "Ed";
  blob.append(as_text(key.key_id));
  blob.append(as_text(key.public_key));
  return "untrusted comment: minisign public key for tests\n" + base64(blob) + "\n";
}

std::string signature_text(const SigningKey& key, std::span<const std::uint8_t> bytes) {
  // The prehashed form signs the 64-byte BLAKE2b digest, not the bytes themselves.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash(digest.data(), digest.size(), bytes.data(), bytes.size(), nullptr, 0);
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(),
                       key.secret_key.data());

  const std::string trusted_comment = "timestamp:1700000000\tfile:setup.exe\thashed";
  // The second signature covers the first one followed by the comment text, without its "trusted
  // comment: " label. Changing either breaks it, so the text printed below must be this same
  // string.
  std::vector<std::uint8_t> global_message(signature.begin(), signature.end());
  global_message.insert(global_message.end(), trusted_comment.begin(), trusted_comment.end());
  std::array<std::uint8_t, crypto_sign_BYTES> global_signature{};
  crypto_sign_detached(global_signature.data(), nullptr, global_message.data(),
                       global_message.size(), key.secret_key.data());

  // "ED" marks a prehashed signature, while the key blob keeps "Ed".
  std::string blob = "ED";
  blob.append(as_text(key.key_id));
  blob.append(as_text(signature));
  return "untrusted comment: signature from a test key\n" + base64(blob) +
         "\ntrusted comment: " + trusted_comment + "\n" + base64(as_text(global_signature)) + "\n";
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  const auto at = [&](std::size_t k) {
    // Going through unsigned char stops bytes from 0x80 up from sign-extending into the rest of
    // the group.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
  };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6)
      out.push_back(kAlphabet[(group >> shift) & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two bytes are left, with the missing ones taken as zero: "M" gives "TQ==" and "Ma"
    // gives "TWE=".
    const std::uint32_t group = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out.push_back(kAlphabet[(group >> 18) & 63]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(group >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace zefora::fakes
