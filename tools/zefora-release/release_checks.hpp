#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "signature/minisign_text.hpp"

namespace zefora {

// Why the file passed as a public key is not one, in English, for a file
// that read_public_key refuses: "KEY is a minisign secret key, not its public
// key: pass the .pub file", "... a minisign signature ...", "... empty", or
// "... not a minisign public key (minisign -G writes one)". `path` is shown
// as given.
std::string public_key_file_kind(std::string_view path, std::string_view text);

// For a signature the setup refused with the long refusal text although
// signature and key could be read, what an engineer should know, in
// English: both key ids when they differ, a legacy (not prehashed)
// signature, or else that the file is not the one that was signed.
std::string refused_signature_reason(const MinisignSignature& signature,
                                     const MinisignPublicKey& key);

// Why `value` of option `name` must not reach users, in English; nothing
// when it may. A version must be UTF-8 text, not empty, and hold no control
// character or bidirectional formatting character.
std::optional<std::string> version_problem(std::string_view name, std::string_view value);

// The same for a setup address, before the setup's own address rules: UTF-8,
// no user information before the host, no space, and a path beyond "/".
std::optional<std::string> setup_url_problem(std::string_view name, std::string_view value);

// The version a signature's trusted comment names: the word after
// "ZEFORA " at its start, as the release routine signs ("ZEFORA 1.4.2");
// nothing when it names none.
std::optional<std::string_view> signed_version(std::string_view trusted_comment);

}  // namespace zefora
