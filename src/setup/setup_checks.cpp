#include "setup/setup_checks.hpp"

#include <new>

#include "common/text_template.hpp"
#include "http/https_get.hpp"
#include "signature/signature_field.hpp"
#include "signature/signature_verification.hpp"

namespace zefora {

namespace {

// The status first: a body beyond the limit or none at all from a server
// that did not answer 200 is that server's error page, not a setup file.
Outcome<void> judge_setup_download(std::uint32_t status_code, std::size_t body_size,
                                   bool body_beyond_limit) {
  try {
    if (status_code != 200) {
      return fail(fill_template("Kurulum dosyası indirilemedi (HTTP {}).",
                                {decimal(std::uint64_t{status_code})}));
    }
    if (body_beyond_limit)
      return fail(setup_too_large_text());
    if (body_size == 0)
      return fail("Kurulum dosyası boş indi.");
    return {};
  } catch (const std::bad_alloc&) {
    return fail(interrupted_download_text(windows_code::kNotEnoughMemory));
  }
}

}  // namespace

std::string setup_too_large_text() {
  return fill_template("Kurulum dosyası indirilemedi ({} GiB sınırı aşıldı).",
                       {decimal(kSetupBodyLimit >> 30)});
}

Outcome<void> check_setup_download(std::uint32_t status_code, std::uint64_t setup_size,
                                   const SetupDigest& setup_digest,
                                   std::string_view signature_field,
                                   std::string_view public_key_text,
                                   const std::function<void()>& on_accepted,
                                   bool body_beyond_limit) {
  if (auto judged = judge_setup_download(status_code, setup_size, body_beyond_limit); !judged)
    return judged;
  if (on_accepted)
    on_accepted();
  try {
    // The decoded text lives only as long as the check needs it.
    const auto signature_text = decode_signature_field(signature_field);
    if (!signature_text)
      return std::unexpected(signature_text.error());
    return verify_setup_signature(setup_size, setup_digest, *signature_text, public_key_text);
  } catch (const std::bad_alloc&) {
    // A signature that does not fit into memory cannot be read.
    return fail(std::string(kUnreadableSignatureText));
  }
}

}  // namespace zefora
