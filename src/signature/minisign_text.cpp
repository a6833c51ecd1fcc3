#include "signature/minisign_text.hpp"

#include <algorithm>

#include "signature/base64_digit.hpp"

namespace zefora {

namespace {

constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";
// As base64 these sizes take 56, 100 and 88 characters: 42 bytes need no padding, 74 need one '='
// and 64 need two.
constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;
constexpr std::size_t kGlobalSignatureBytes = 64;

// Accepts "Ed" and "ED"; the case of the second letter tells the two signature forms apart, see
// `prehashed` below.
bool valid_algorithm(std::uint8_t first, std::uint8_t second) {
  return first == 'E' && (second == 'd' || second == 'D');
}

// Copies N bytes starting at `from` without a range check, so callers first fix the size with
// decode_exactly.
template <std::size_t N>
std::array<std::uint8_t, N> take(const std::vector<std::uint8_t>& bytes, std::size_t from) {
  std::array<std::uint8_t, N> out{};
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), N, out.begin());
  return out;
}

std::optional<std::vector<std::uint8_t>> decode_exactly(std::string_view line, std::size_t size) {
  // Strict base64 of `size` bytes has exactly this length; a longer line is
  // refused before it is decoded.
  if (line.size() != (size + 2) / 3 * 4)
    return std::nullopt;
  auto bytes = decode_strict_base64(line);
  // The length alone does not settle the size: 56 characters decode to 42, 41 or 40 bytes
  // depending on the padding.
  if (!bytes || bytes->size() != size)
    return std::nullopt;
  return bytes;
}

}  // namespace

std::string_view verifier_error_text(VerifierError error) {
  switch (error) {
    case VerifierError::kBadEncoding:
      return "Invalid encoding in minisign data";
    case VerifierError::kBadAlgorithm:
      return "This signature algorithm is not supported by this implementation";
  }
  // Reached only by a value outside the enumeration.
  return "Invalid encoding in minisign data";
}

// The lines are views into `text`, which must outlive them. Empty lines count: "a\r\n\nb" gives
// "a", "" and "b". A CR at the end of a last piece without LF stays.
std::vector<std::string_view> minisign_lines(std::string_view text, std::size_t limit) {
  std::vector<std::string_view> lines;
  while (!text.empty() && lines.size() < limit) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::vector<std::uint8_t>> decode_strict_base64(std::string_view text) {
  if (text.size() % 4 != 0)
    return std::nullopt;
  // At most two '=' are taken off; a third stays among the digits and is refused there.
  std::size_t padding = 0;
  if (text.ends_with("=="))
    padding = 2;
  else if (text.ends_with('='))
    padding = 1;
  const std::string_view digits = text.substr(0, text.size() - padding);
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t accumulator = 0;
  unsigned bits = 0;
  for (char c : digits) {
    const int value = base64_digit_value(static_cast<unsigned char>(c));
    if (value < 0)
      return std::nullopt;  // '=' inside, blanks, other characters
    // "TWE=" has digits 19, 22 and 4. The first two make 1238 in 12 bits: 1238 >> 4 is 77 ('M')
    // and 6 is left. With the third that is 6 * 64 + 4 = 388 in 10 bits: 388 >> 2 is 97 ('a') and
    // 0 is left. "TWF=" would leave 1 and is refused, so no two texts give the same bytes.
    accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(accumulator >> bits));
      accumulator &= (1u << bits) - 1u;
    }
  }
  // The last group holds 2, 3 or 4 digits; the bits left over must be zero.
  if (digits.size() % 4 == 1 || accumulator != 0)
    return std::nullopt;
  return out;
}

std::expected<MinisignPublicKey, VerifierError> read_public_key(std::string_view text) {
  const auto lines = minisign_lines(text, 2);
  // The comment line must be there although its content is ignored: a bare base64 key is refused.
  if (lines.size() < 2)
    return std::unexpected(VerifierError::kBadEncoding);
  const auto bytes = decode_exactly(lines[1], kPublicKeyBytes);
  if (!bytes)
    return std::unexpected(VerifierError::kBadEncoding);
  if (!valid_algorithm((*bytes)[0], (*bytes)[1]))
    return std::unexpected(VerifierError::kBadAlgorithm);
  MinisignPublicKey key;
  key.algorithm = take<2>(*bytes, 0);
  key.key_id = take<8>(*bytes, 2);
  key.key = take<32>(*bytes, 10);
  return key;
}

std::expected<MinisignSignature, VerifierError> read_signature_text(std::string_view text) {
  const auto lines = minisign_lines(text, 4);
  if (lines.size() < 4)
    return std::unexpected(VerifierError::kBadEncoding);
  const auto signature = decode_exactly(lines[1], kSignatureBytes);
  const auto global = decode_exactly(lines[3], kGlobalSignatureBytes);
  if (!signature || !global || !lines[2].starts_with(kTrustedCommentPrefix))
    return std::unexpected(VerifierError::kBadEncoding);
  if (!valid_algorithm((*signature)[0], (*signature)[1]))
    return std::unexpected(VerifierError::kBadAlgorithm);
  MinisignSignature result;
  result.untrusted_comment = std::string(lines[0]);
  result.algorithm = take<2>(*signature, 0);
  result.key_id = take<8>(*signature, 2);
  result.signature = take<64>(*signature, 10);
  result.trusted_comment = std::string(lines[2].substr(kTrustedCommentPrefix.size()));
  result.global_signature = take<64>(*global, 0);
  result.prehashed = (*signature)[1] == 'D';
  return result;
}

}  // namespace zefora
