#include "zefora-release/release_checks.hpp"

#include "http/https_address.hpp"
#include "setup/release_rules.hpp"
#include "zefora-release/release_output.hpp"

namespace zefora {

std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = key_id.size(); i-- > 0;) {
    out.push_back(kDigits[key_id[i] >> 4]);
    out.push_back(kDigits[key_id[i] & 0x0F]);
  }
  return out;
}

std::string public_key_file_kind(std::string_view path, std::string_view text) {
  const std::string shown = one_line(path);
  const auto lines = minisign_lines(text, 2);
  if (text.empty())
    return shown + " is empty, not a minisign public key";
  const std::string_view first = lines.empty() ? std::string_view() : lines[0];
  // A signature's first line names the secret key it came from, so it is
  // told apart first.
  if (read_signature(text).has_value() ||
      first.find("signature from minisign") != std::string_view::npos)
    return shown + " is a minisign signature, not a public key: pass the .pub file";
  if (first.find("minisign encrypted secret key") != std::string_view::npos ||
      first.find("minisign secret key") != std::string_view::npos)
    return shown + " is a minisign secret key, not its public key: pass the .pub file";
  if (const auto key = read_public_key(text); !key && key.error() == VerifierError::kBadAlgorithm)
    return shown + " is a public key of an algorithm other than Ed25519 (\"Ed\")";
  return shown + " is not a minisign public key (minisign -G writes one)";
}

std::string refused_signature_reason(const MinisignSignature& signature,
                                     const MinisignPublicKey& key) {
  if (signature.key_id != key.key_id) {
    return "signature key id " + key_id_text(signature.key_id) + ", public key " +
           key_id_text(key.key_id) +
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
  return release_text_problem(name, value);
}

std::optional<std::string> setup_url_problem(std::string_view name, std::string_view value) {
  if (auto problem = address_problem(name, value))
    return problem;
  const auto address = parse_https_address(value);
  if (!address)
    return std::nullopt;  // the setup's own rules say why
  const std::string_view path = address->path;
  if (path.substr(0, path.find_first_of("?#")).size() <= 1)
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
