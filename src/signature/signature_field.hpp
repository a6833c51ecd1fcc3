#pragma once

#include <string>
#include <string_view>

#include "common/failure_text.hpp"

namespace zefora {

// Decodes the manifest's lenient base64 "signature" field (line breaks, blanks
// and '=' skipped anywhere) into the minisign signature text. Fails with
// "İmza okunamadı (base64 değil). ..." for a byte outside the alphabet and
// "İmza okunamadı. ..." when the result is not UTF-8.
Outcome<std::string> decode_signature_field(std::string_view signature_field);

}  // namespace zefora
