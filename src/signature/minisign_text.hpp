#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zefora {

// Why a minisign public key text or signature text cannot be read.
enum class VerifierError { kBadEncoding, kBadAlgorithm };

// "Invalid encoding in minisign data" or
// "This signature algorithm is not supported by this implementation".
std::string_view verifier_error_text(VerifierError error);

struct MinisignPublicKey {
  std::array<std::uint8_t, 2> algorithm{};
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  std::string untrusted_comment;
  std::array<std::uint8_t, 2> algorithm{};
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
  bool prehashed = false;
};

// The first `limit` lines of a minisign text, fewer when it has fewer: each
// ends at LF, one CR before the LF is removed, and a last piece without LF is
// a line only when it is not empty. Nothing after the last line taken is
// looked at, so a text of any length costs only the lines asked for.
std::vector<std::string_view> minisign_lines(std::string_view text, std::size_t limit);

// Strict base64 (standard alphabet, whole groups, '=' only at the end, zero
// leftover bits, nothing else); nothing when the text breaks any rule.
std::optional<std::vector<std::uint8_t>> decode_strict_base64(std::string_view text);

// Line 1 is a free comment; line 2 is base64 of algorithm, key id and key.
// Later lines are not read.
std::expected<MinisignPublicKey, VerifierError> read_public_key(std::string_view text);

// Four lines: untrusted comment, base64 of algorithm, key id and signature,
// "trusted comment: " and its text, base64 of the global signature. Encoding
// is checked before the algorithm. Later lines are not read.
std::expected<MinisignSignature, VerifierError> read_signature_text(std::string_view text);

}  // namespace zefora
