#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zefora::test {

// A throwaway Ed25519 key pair made in memory, written out in minisign's text
// formats. It signs texts that the minisign tool cannot make (an empty
// trusted comment, a chosen algorithm or key id) and runs where no tool can
// be spawned.
struct MinisignTestKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret_key{};

  // "untrusted comment: minisign public key HEX\n" and the base64 line, LF
  // ended; `algorithm` is the second algorithm byte.
  std::string public_key_text(char algorithm = 'd') const;
};

// A fresh random key pair.
MinisignTestKey make_test_key();

// The pieces of a signature text, raw bytes where the text holds base64, so
// that a test can change one of them and write the text again.
struct MinisignSignatureParts {
  std::string untrusted_comment = "signature from test key";
  std::array<std::uint8_t, 2> algorithm{'E', 'D'};
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};

  // The four lines, each ended by `line_end`.
  std::string text(std::string_view line_end = "\n") const;
};

// Signs `bytes`: prehashed ("ED", over the BLAKE2b-512 digest) unless
// `legacy` ("Ed", over the bytes themselves), with the global signature over
// signature and `trusted_comment`.
MinisignSignatureParts sign_with_test_key(const MinisignTestKey& key,
                                          std::span<const std::uint8_t> bytes,
                                          std::string_view trusted_comment, bool legacy = false);

// Reads a four-line signature text (as the minisign tool writes it) back
// into its pieces with libsodium's decoder; nothing when it does not fit.
std::optional<MinisignSignatureParts> split_signature_text(std::string_view text);

// Standard padded base64 of `bytes`.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// The manifest's signature field for `bytes` signed by `key`: the base64 of
// the prehashed signature text.
std::string signature_field(const MinisignTestKey& key, std::span<const std::uint8_t> bytes,
                            std::string_view trusted_comment = "timestamp:0");

}  // namespace zefora::test
