#include "zefora-release/release_checks.hpp"

#include "common/minisign_keys.hpp"
#include "common/text_rules.hpp"
#include "common/utf8.hpp"
#include "http/https_address.hpp"
#include "zefora-release/release_output.hpp"

namespace zefora {

namespace {

// How a character that may not stand in a release text is shown: "\xNN" or
// "\uNNNN".
std::string shown_character(char32_t code_point) {
  return code_point < 0x100 ? "\\x" + hex_digits(code_point, 2) : "\\u" + hex_digits(code_point, 4);
}

std::optional<std::string> text_problem(std::string_view name, std::string_view value) {
  for (std::size_t at = 0; at < value.size();) {
    const Utf8Character character = read_utf8_character(value, at);
    if (!character.well_formed) {
      return std::string(name) + " is not UTF-8 text (byte " + std::to_string(at + 1) + " is " +
             shown_character(static_cast<unsigned char>(value[at])) + ")";
    }
    if (is_control_character(character.code_point)) {
      return std::string(name) + " holds the control character " +
             shown_character(character.code_point);
    }
    if (is_direction_control(character.code_point)) {
      return std::string(name) + " holds the bidirectional formatting character " +
             shown_character(character.code_point);
    }
    at += character.length;
  }
  return std::nullopt;
}

}  // namespace

std::string public_key_file_kind(std::string_view path, std::string_view text) {
  const std::string shown = one_line(path);
  const auto lines = minisign_lines(text, 2);
  if (text.empty())
    return shown + " is empty, not a minisign public key";
  const std::string_view first = lines.empty() ? std::string_view() : lines[0];
  // A signature's first line names the secret key it came from, so it is
  // told apart first.
  if (read_signature_text(text).has_value() ||
      first.find("signature from minisign") != std::string_view::npos)
    return shown + " is a minisign signature, not a public key: pass the .pub file";
  if (is_minisign_secret_key(text))
    return shown + " is a minisign secret key, not its public key: pass the .pub file";
  if (const auto key = read_public_key(text); !key && key.error() == VerifierError::kBadAlgorithm)
    return shown + " is a public key of an algorithm other than Ed25519 (\"Ed\")";
  return shown + " is not a minisign public key (minisign -G writes one)";
}

std::string refused_signature_reason(const MinisignSignature& signature,
                                     const MinisignPublicKey& key) {
  if (signature.key_id != key.key_id) {
    return "signature key id " + minisign_key_id_text(signature.key_id) + ", public key " +
           minisign_key_id_text(key.key_id) +
           ": the setup was signed with another key; sign it with the release key";
  }
  if (!signature.prehashed) {
    return "a legacy signature (minisign -l): the setup accepts only the default, prehashed "
           "kind; sign again without -l";
  }
  return "the signature does not match the file: the file changed after signing, or the "
         "signature is another file's";
}

std::optional<std::string> version_problem(std::string_view name, std::string_view value) {
  if (value.empty())
    return std::string(name) + " is empty";
  return text_problem(name, value);
}

std::optional<std::string> setup_url_problem(std::string_view name, std::string_view value) {
  if (auto problem = text_problem(name, value))
    return problem;
  if (value.find(' ') != std::string_view::npos)
    return std::string(name) + " holds a space (write it as %20)";
  const auto address = parse_https_address(value);
  if (!address)
    return std::nullopt;  // the setup's own rules say why
  // The authority ends at the first "/", "?" or "#" after the scheme.
  const std::string_view after_scheme = value.substr(value.find("//") + 2);
  const std::string_view authority = after_scheme.substr(0, after_scheme.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) {
    return std::string(name) + " holds user information before the host (" +
           one_line(authority.substr(0, authority.rfind('@') + 1)) + ")";
  }
  const std::string_view path = after_scheme.substr(authority.size());
  if (path.empty() || path.front() != '/' || path.substr(0, path.find_first_of("?#")).size() <= 1)
    return std::string(name) + " names no file: it has no path after the host";
  return std::nullopt;
}

std::optional<std::string_view> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kProduct = "ZEFORA ";
  if (!trusted_comment.starts_with(kProduct))
    return std::nullopt;
  std::string_view rest = trusted_comment.substr(kProduct.size());
  rest = rest.substr(0, rest.find_first_of(" \t"));
  if (rest.empty())
    return std::nullopt;
  return rest;
}

}  // namespace zefora
