#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zefora {

// Standard base64 (RFC 4648 alphabet, '=' padding, no line breaks).
std::string encode_base64(std::span<const std::uint8_t> bytes);

// `text` as a JSON string literal, quotes included: '"' and '\' escaped, bytes
// below 0x20 as \b \f \n \r \t or \u00XX, every other byte unchanged (so text
// that is not UTF-8 stays not UTF-8, and the reader refuses it).
std::string json_string(std::string_view text);

// The release manifest for one Windows x86-64 setup, in the shape the setup
// reads, ending with a line feed.
std::string release_manifest_text(std::string_view version, std::string_view setup_url,
                                  std::string_view signature_field);

}  // namespace zefora
