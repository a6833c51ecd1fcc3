#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zefora {

// A minisign key id as minisign writes it into the comment of the key files
// it makes: the 8 bytes read as one little-endian number, in upper-case
// hexadecimal without leading zeros ("5D9C904E453F2E" for the bytes
// 2e 3f 45 4e 90 9c 5d 00, "0" for eight zero bytes).
std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& key_id);

// Whether `file_text` is a minisign secret key file, encrypted or not: its
// second line is strict base64 of what minisign -G writes there (signature,
// key derivation and checksum algorithms, salt, two limits, key id, secret
// key with its public half, checksum) for the algorithm "Ed". The comment
// line is free text and is not looked at.
bool is_minisign_secret_key(std::string_view file_text);

}  // namespace zefora
