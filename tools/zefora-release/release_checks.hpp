#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/failure_text.hpp"
#include "http/https_transport.hpp"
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

// Whether `text` is a minisign signature, or begins as one.
bool looks_like_signature(std::string_view text);

// The reason phrase of an HTTP status ("Not Found"); empty for one not known.
std::string_view http_status_phrase(std::uint32_t status);

// Why the response of `url` with `status` is of no use to the setup, in
// English: "{url} answered HTTP 404 Not Found"; for a redirect, that the
// setup does not follow it; for 200, "... with an empty body"; for 0, that
// no status could be read.
std::string status_reason(std::string_view url, std::uint32_t status);

// The reason of a failed transfer on one line, in parentheses: the Windows
// code of the failed step with what it means ("Windows code 12007: the host
// name could not be resolved"), then the transfer library's own reason, each
// when there is one.
std::string transfer_reason(std::optional<WindowsCode> code, std::string_view library_reason);

// The setup's limits as the reasons name them: "the {limit} bytes the setup
// downloads" and "the {limit} bytes the setup keeps of a manifest".
std::string setup_limit_text();
std::string manifest_limit_text();

// Why the manifest that `source` names ("the manifest file F", "the manifest
// at URL") was refused with `failure`, one of the texts of reading a manifest
// body or of one longer than the setup keeps: no setup address, no
// signature, too long, or not JSON.
std::string manifest_reason(const FailureText& failure, std::string_view source);

// Why `value` of option `name` must not reach users, in English; nothing
// when it may. A version must be UTF-8 text, not empty, and hold no control
// character or bidirectional formatting character.
std::optional<std::string> version_problem(std::string_view name, std::string_view value);

// The same for a setup address, before the setup's own address rules: the
// rules of address_problem (setup/release_rules.hpp), and a path beyond "/".
std::optional<std::string> setup_url_problem(std::string_view name, std::string_view value);

// The version a signature's trusted comment names: the word after
// "ZEFORA " at its start, as the release routine signs ("ZEFORA 1.4.2");
// nothing when it names none.
std::optional<std::string_view> signed_version(std::string_view trusted_comment);

}  // namespace zefora
