#include "setup/release_rules.hpp"

#include "common/text_rules.hpp"
#include "common/utf8.hpp"
#include "http/https_address.hpp"

namespace zefora {

namespace {

// How a character that may not stand in a release text is shown: "\xNN" or
// "\uNNNN".
std::string shown_character(char32_t code_point) {
  return code_point < 0x100 ? "\\x" + hex_digits(code_point, 2) : "\\u" + hex_digits(code_point, 4);
}

std::string quoted(std::string_view name, std::string_view value) {
  return std::string(name) + " \"" + std::string(value) + "\"";
}

}  // namespace

std::optional<std::string> release_text_problem(std::string_view name, std::string_view value) {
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

std::optional<std::string> address_problem(std::string_view name, std::string_view value) {
  if (auto problem = release_text_problem(name, value))
    return problem;
  if (value.find(' ') != std::string_view::npos)
    return std::string(name) + " holds a space (write it as %20)";
  const auto address = parse_https_address(value);
  if (!address)
    return std::nullopt;
  // The setup sends everything before the first "/" as the server name, so
  // an "@" there is user information, and one after it is the path's.
  if (const std::size_t at = address->host.rfind('@'); at != std::string::npos) {
    return std::string(name) + " holds user information before the host (" +
           address->host.substr(0, at + 1) + ")";
  }
  return std::nullopt;
}

std::optional<std::string> update_address_problem(std::string_view name, std::string_view value) {
  if (auto problem = address_problem(name, value))
    return problem;
  const auto address = parse_https_address(value);
  if (!address)
    return quoted(name, value) + " is not a usable address: " + address.error().text;
  if (address->host.empty())
    return quoted(name, value) + " names no host";
  if (address->path != kUpdateAddressPath)
    return quoted(name, value) + " must have the path " + std::string(kUpdateAddressPath);
  return std::nullopt;
}

}  // namespace zefora
