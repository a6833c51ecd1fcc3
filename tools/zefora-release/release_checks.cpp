/*
 * Puts statuses, transfer codes and refusals into short English reasons, and judges the version
 * and address of a release before anything is published. The functions keep no state: they work
 * from their arguments and constant tables, and the commands join their texts to the setup's own.
 * Where several causes fit, the order of the tests decides which one is told.
 */
#include "zefora-release/release_checks.hpp"

#include "common/minisign_keys.hpp"
#include "common/text_template.hpp"
#include "http/https_address.hpp"
#include "http/https_get.hpp"
#include "http/posix/curl_codes.hpp"
#include "setup/release_manifest.hpp"
#include "setup/release_rules.hpp"
#include "zefora-release/release_output.hpp"

namespace zefora {

namespace {

struct StatusMeaning {
  std::uint32_t status;
  std::string_view phrase;
};

// The reason phrases of the statuses a host or a content network answers
// with.
constexpr StatusMeaning kStatusMeanings[] = {
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {511, "Network Authentication Required"},
};

struct CodeMeaning {
  WindowsCode code;
  std::string_view meaning;
};

// The Windows codes a transfer reports, as WinHTTP names their causes.
constexpr CodeMeaning kCodeMeanings[] = {
    {windows_code::kNotEnoughMemory, "not enough memory"},
    {windows_code::kTimeout, "the host did not answer in time"},
    {windows_code::kInternalError, "an internal error of the transfer"},
    {windows_code::kInvalidUrl, "the address is not a valid URL"},
    {windows_code::kNameNotResolved, "the host name could not be resolved"},
    {windows_code::kCannotConnect, "no connection to the host could be made"},
    {windows_code::kConnectionError, "the connection was reset or closed"},
    {windows_code::kInvalidResponse, "the host's answer is not a valid HTTP response"},
    {windows_code::kRedirectFailed, "a redirect could not be followed"},
    // WinHTTP's own, which Wine gives for a certificate that does not name
    // the host as it was addressed (an IP address not among its names).
    {12157, "the secure channel could not be set up"},
    {windows_code::kSecureFailure, "the host's certificate is not trusted or not valid"},
};

}  // namespace

// An unknown status gives an empty view, which status_reason takes as the sign to show the number
// alone.
std::string_view http_status_phrase(std::uint32_t status) {
  for (const StatusMeaning& row : kStatusMeanings)
    if (row.status == status)
      return row.phrase;
  return {};
}

std::string status_reason(std::string_view url, std::uint32_t status) {
  const std::string shown = one_line(url);
  // Zero stands for a status that was not read, so it must not be printed as if the host had sent
  // it.
  if (status == 0)
    return shown + " sent no HTTP status that could be read";
  std::string reason = shown + " answered HTTP " + decimal(std::uint64_t{status});
  if (const std::string_view phrase = http_status_phrase(status); !phrase.empty()) {
    reason += ' ';
    reason += phrase;
  }
  // The ending depends on the status: 301 gives "answered HTTP 301 Moved Permanently: a redirect
  // ...", 404 ends after its phrase. For 200 the body is called empty, so a caller must have ruled
  // out other causes before asking about a 200.
  if (status >= 300 && status < 400)
    reason += ": a redirect the setup does not follow (to an address that is not https)";
  else if (status == 200)
    reason += " with an empty body";
  return reason;
}

// With code 12007 and the library reason "x" the result is "(Windows code 12007: the host name
// could not be resolved; x)". The opening parenthesis matters beyond looks: preflight recognises a
// transfer reason by it and prints it without the tool's name.
std::string transfer_reason(std::optional<WindowsCode> code, std::string_view library_reason) {
  std::string reason = "(";
  if (code) {
    reason += "Windows code ";
    reason += decimal(std::uint64_t{*code});
    // A code without a row in the table is still shown, as its number alone.
    for (const CodeMeaning& row : kCodeMeanings) {
      if (row.code == *code) {
        reason += ": ";
        reason += row.meaning;
      }
    }
    if (!library_reason.empty())
      reason += "; ";
  }
  return reason + one_line(library_reason) + ")";
}

// Built from the same constant that bounds the reading of a setup file and the download, so the
// text and the limit cannot drift apart.
std::string setup_limit_text() {
  return "the " + decimal(kSetupBodyLimit) + " bytes the setup downloads";
}

// Takes its number from the constant that read_manifest_file passes as its limit.
std::string manifest_limit_text() {
  return "the " + decimal(kManifestBodyLimit) + " bytes the setup keeps of a manifest";
}

// The cause is found by comparing the failure's whole text with the known ones; any other text
// ends in the last reason, that the document is not JSON. A new manifest failure therefore needs
// its own test here. `source` goes in as it is, so callers pass file names and addresses through
// one_line first.
std::string manifest_reason(const FailureText& failure, std::string_view source) {
  if (failure.text == kNoSetupUrlText) {
    return std::string(source) +
           " has no string at platforms.windows-x86_64.url: not a release manifest "
           "(zefora-release make writes one)";
  }
  if (failure.text == kNoSignatureText) {
    return std::string(source) +
           " has no string at platforms.windows-x86_64.signature: the setup refuses a release "
           "without its signature";
  }
  if (failure.text == manifest_too_large_text()) {
    return std::string(source) + " is longer than " + manifest_limit_text();
  }
  return std::string(source) +
         " does not read as one JSON document: not a release manifest (zefora-release make "
         "writes one)";
}

// The second test catches a damaged or cut signature file that no longer reads as a whole but
// still has its usual first line. The check for an empty list must come before lines[0].
bool looks_like_signature(std::string_view text) {
  const auto lines = minisign_lines(text, 1);
  return read_signature_text(text).has_value() ||
         (!lines.empty() && lines[0].find("signature from minisign") != std::string_view::npos);
}

// Goes from the most specific kind to the least, and the last text is what remains when no test
// fits. It names a kind in every case, so it must be called only after read_public_key has refused
// the text.
std::string public_key_file_kind(std::string_view path, std::string_view text) {
  const std::string shown = one_line(path);
  if (text.empty())
    return shown + " is empty, not a minisign public key";
  // A signature's first line names the secret key it came from, so it is
  // told apart first.
  if (looks_like_signature(text))
    return shown + " is a minisign signature, not a public key: pass the .pub file";
  if (is_minisign_secret_key(text))
    return shown + " is a minisign secret key, not its public key: pass the .pub file";
  // Only the algorithm error earns this reason; other read errors, such as damaged text, fall
  // through to the general one.
  if (const auto key = read_public_key(text); !key && key.error() == VerifierError::kBadAlgorithm)
    return shown + " is a public key of an algorithm other than Ed25519 (\"Ed\")";
  return shown + " is not a minisign public key (minisign -G writes one)";
}

// The key ids are compared first, so a legacy signature by another key is reported as the wrong
// key. The last reason is reached by elimination, not by checking anything: it holds only because
// verification has already failed with matching ids and a prehashed signature.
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
  return release_text_problem(name, value);
}

// Nothing returned does not yet mean that the setup can fetch from the address: one that does not
// parse is passed on too, and release_make parses it again and refuses it with the setup's text.
std::optional<std::string> setup_url_problem(std::string_view name, std::string_view value) {
  if (auto problem = address_problem(name, value))
    return problem;
  const auto address = parse_https_address(value);
  if (!address)
    return std::nullopt;  // the setup's own rules say why
  const std::string_view path = address->path;
  // The query and fragment are cut off before measuring: "/?v=1" leaves "/", one character, and is
  // refused, while "/setup.exe?v=1" leaves "/setup.exe" and passes.
  if (path.substr(0, path.find_first_of("?#")).size() <= 1)
    return std::string(name) + " names no file: it has no path after the host";
  return std::nullopt;
}

// The result points into `trusted_comment` and must not outlive it. "ZEFORA 1.4.2 beta" gives
// "1.4.2"; "ZEFORA " followed by a second space gives nothing, since the word there is empty. The
// prefix is matched with its case.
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
