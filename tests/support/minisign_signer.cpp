#include "support/minisign_signer.hpp"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "common/minisign_keys.hpp"

namespace zefora::test {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

void require_sodium() {
  // sodium_init gives 1 when it has already run, so repeated calls pass.
  if (sodium_init() < 0)
    throw std::runtime_error("sodium_init failed");
}

template <std::size_t N>
void append(std::vector<std::uint8_t>& out, const std::array<std::uint8_t, N>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

std::array<std::uint8_t, 64> sign_detached(const MinisignTestKey& key,
                                           std::span<const std::uint8_t> message) {
  std::array<std::uint8_t, 64> signature{};
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                       key.secret_key.data());
  return signature;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view line) {
  // Base64 text is never shorter than what it decodes to, so the line's length is room enough.
  std::vector<std::uint8_t> out(line.size());
  std::size_t size = 0;
  // No characters are ignored and no end pointer is given, so a stray character or anything left
  // after the base64 fails the whole line.
  if (sodium_base642bin(out.data(), out.size(), line.data(), line.size(), nullptr, &size, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(size);
  return out;
}

}  // namespace

std::string MinisignTestKey::public_key_text(char algorithm) const {
  std::vector<std::uint8_t> raw = {'E', static_cast<std::uint8_t>(algorithm)};
  append(raw, key_id);
  append(raw, public_key);
  return std::string(kUntrustedPrefix) + "minisign public key " + minisign_key_id_text(key_id) +
         "\n" + base64_encode(raw) + "\n";
}

MinisignTestKey make_test_key() {
  require_sodium();
  MinisignTestKey key;
  randombytes_buf(key.key_id.data(), key.key_id.size());
  crypto_sign_keypair(key.public_key.data(), key.secret_key.data());
  return key;
}

std::string MinisignSignatureParts::text(std::string_view line_end) const {
  // 2 + 8 + 64 = 74 bytes, the size split_signature_text asks for.
  std::vector<std::uint8_t> line_two;
  append(line_two, algorithm);
  append(line_two, key_id);
  append(line_two, signature);
  const std::string end(line_end);
  return std::string(kUntrustedPrefix) + untrusted_comment + end + base64_encode(line_two) + end +
         std::string(kTrustedPrefix) + trusted_comment + end + base64_encode(global_signature) +
         end;
}

MinisignSignatureParts sign_with_test_key(const MinisignTestKey& key,
                                          std::span<const std::uint8_t> bytes,
                                          std::string_view trusted_comment, bool legacy) {
  require_sodium();
  MinisignSignatureParts parts;
  // These bytes and the branch below must agree, as they tell a verifier whether to hash the
  // content before checking.
  parts.algorithm = {'E', static_cast<std::uint8_t>(legacy ? 'd' : 'D')};
  parts.key_id = key.key_id;
  if (legacy) {
    parts.signature = sign_detached(key, bytes);
  } else {
    std::array<std::uint8_t, 64> digest{};
    crypto_generichash(digest.data(), digest.size(), bytes.data(), bytes.size(), nullptr, 0);
    parts.signature = sign_detached(key, digest);
  }
  parts.trusted_comment = std::string(trusted_comment);
  // The global signature covers the 64 signature bytes and then the comment without its prefix, so
  // a change to either breaks it; `timestamp:0` makes a message of 75 bytes.
  std::vector<std::uint8_t> global_message(parts.signature.begin(), parts.signature.end());
  global_message.insert(global_message.end(), trusted_comment.begin(), trusted_comment.end());
  parts.global_signature = sign_detached(key, global_message);
  return parts;
}

std::optional<MinisignSignatureParts> split_signature_text(std::string_view text) {
  std::vector<std::string_view> lines;
  // Stops after four lines, so later text is ignored; the last line may lack its newline.
  while (!text.empty() && lines.size() < 4) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    lines.push_back(line);
    // npos means no newline was left; adding 1 to it would wrap to 0 and take the same line again.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix))
    return std::nullopt;
  const auto line_two = decode(lines[1]);
  const auto global = decode(lines[3]);
  // With the sizes fixed here, the copies below stay in bounds.
  if (!line_two || line_two->size() != 74 || !global || global->size() != 64)
    return std::nullopt;
  MinisignSignatureParts parts;
  parts.untrusted_comment = std::string(lines[0].substr(kUntrustedPrefix.size()));
  std::copy_n(line_two->begin(), 2, parts.algorithm.begin());
  std::copy_n(line_two->begin() + 2, 8, parts.key_id.begin());
  std::copy_n(line_two->begin() + 10, 64, parts.signature.begin());
  parts.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy_n(global->begin(), 64, parts.global_signature.begin());
  return parts;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  // The length counts the terminating NUL: 3 bytes give 5, of which 4 are kept.
  const std::size_t size = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(size, '\0');
  sodium_bin2base64(out.data(), size, bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(size - 1);  // the terminating NUL
  return out;
}

std::string signature_field(const MinisignTestKey& key, std::span<const std::uint8_t> bytes,
                            std::string_view trusted_comment) {
  const std::string text = sign_with_test_key(key, bytes, trusted_comment).text();
  return base64_encode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace zefora::test
