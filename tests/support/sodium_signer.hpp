#pragma once

// Signs test setups the way a release is signed, with libsodium directly, so
// the portable tests need no external tool on any platform.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zefora::fakes {

struct SigningKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret_key{};
};

// A key pair made from a fixed seed byte, so runs are repeatable.
SigningKey make_signing_key(std::uint8_t seed);

// The two-line minisign public key text of `key`.
std::string public_key_text(const SigningKey& key);

// The four-line prehashed minisign signature text of `bytes` by `key`.
std::string signature_text(const SigningKey& key, std::span<const std::uint8_t> bytes);

// Standard base64 with padding.
std::string base64(std::string_view bytes);

}  // namespace zefora::fakes
