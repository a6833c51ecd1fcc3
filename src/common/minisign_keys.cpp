#include "common/minisign_keys.hpp"

#include <cstddef>

#include "common/text_rules.hpp"
#include "signature/minisign_text.hpp"

namespace zefora {

namespace {

// Algorithms (2 bytes each, three of them), salt (32), the two limits (8
// each), key id (8), secret key with its public half (64), checksum (32).
constexpr std::size_t kSecretKeyBytes = 2 + 2 + 2 + 32 + 8 + 8 + 8 + 64 + 32;

}  // namespace

std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& key_id) {
  std::uint64_t id = 0;
  for (std::size_t i = key_id.size(); i-- > 0;)
    id = id << 8 | key_id[i];
  std::size_t digits = 1;
  while (digits < 16 && (id >> (4 * digits)) != 0)
    ++digits;
  return hex_digits(id, digits, HexLetters::kUpper);
}

bool is_minisign_secret_key(std::string_view file_text) {
  const auto lines = minisign_lines(file_text, 2);
  if (lines.size() < 2)
    return false;
  const auto bytes = decode_strict_base64(lines[1]);
  return bytes && bytes->size() == kSecretKeyBytes && (*bytes)[0] == 'E' && (*bytes)[1] == 'd';
}

}  // namespace zefora
