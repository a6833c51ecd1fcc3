#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zefora {

// The rules a release's texts must meet so that users see and reach them as
// meant, beyond what the setup itself reads: what configure checks the
// update address with and what the release tool checks a version and a
// setup address with. Each gives one English sentence that names the value
// by `name` (an option, a setting), or nothing when the value may be used.

// UTF-8 text without a control character or a bidirectional formatting
// character: "{name} is not UTF-8 text (byte N is \xNN)", "{name} holds the
// control character \xNN", "{name} holds the bidirectional formatting
// character \uNNNN".
std::optional<std::string> release_text_problem(std::string_view name, std::string_view value);

// An address the setup fetches from: a release text, without a space
// ("{name} holds a space (write it as %20)") and without user information
// before the host as the setup takes the host ("{name} holds user information
// before the host (user:password@)"; an "@" after the host is part of the
// path). Nothing for an address that the setup's own address rules refuse:
// their text says why.
std::optional<std::string> address_problem(std::string_view name, std::string_view value);

// The path every update address has.
inline constexpr std::string_view kUpdateAddressPath = "/surum/latest.json";

// The update address built into the setup: address_problem's rules, then
// the setup's own ("{name} \"{value}\" is not a usable address: {the setup's
// text}"), a host ("{name} \"{value}\" names no host") and the path
// kUpdateAddressPath ("{name} \"{value}\" must have the path
// /surum/latest.json").
std::optional<std::string> update_address_problem(std::string_view name, std::string_view value);

}  // namespace zefora
