#include "setup/setup_checks.hpp"

#include <new>

#include "common/text_template.hpp"
#include "http/https_get.hpp"
#include "signature/signature_field.hpp"
#include "signature/signature_verification.hpp"

namespace zefora {

namespace {

Outcome<void> judge_setup_download(std::uint32_t status_code, std::size_t body_size) {
  try {
    if (status_code != 200) {
      return fail(fill_template("Kurulum dosyası indirilemedi (HTTP {}).",
                                {decimal(std::uint64_t{status_code})}));
    }
    if (body_size == 0)
      return fail("Kurulum dosyası boş indi.");
    return {};
  } catch (const std::bad_alloc&) {
    return fail(interrupted_download_text(windows_code::kNotEnoughMemory));
  }
}

}  // namespace

Outcome<void> check_setup_download(std::uint32_t status_code, std::uint64_t setup_size,
                                   const SetupDigest& setup_digest,
                                   std::string_view signature_field,
                                   std::string_view public_key_text,
                                   const std::function<void()>& on_accepted) {
  if (auto judged = judge_setup_download(status_code, setup_size); !judged)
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
