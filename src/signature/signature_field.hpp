#pragma once

#include <string>
#include <string_view>

#include "common/failure_text.hpp"

namespace zefora {

// The failure text of a signature field that cannot be read as text.
inline constexpr std::string_view kUnreadableSignatureText =
    "İmza okunamadı. Kurulum güvenlik gereği durduruldu.";

// Decodes the manifest's lenient base64 "signature" field (line breaks, blanks
// and '=' skipped anywhere) into the minisign signature text. Fails with
// "İmza okunamadı (base64 değil). ..." for a byte outside the alphabet and
// kUnreadableSignatureText when the result is not UTF-8. Throws std::bad_alloc
// when there is no room for the decoded text (three quarters of the field).
Outcome<std::string> decode_signature_field(std::string_view signature_field);

}  // namespace zefora
