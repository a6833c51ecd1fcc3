#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zefora {

// The whole content of the file at `path`. Fails with
// "cannot read the {role} {path}: {system message}" for a missing,
// unreadable or non-regular-readable file (a directory, for instance).
std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const std::string& path,
                                                                      std::string_view role);

// Replaces the file at `path` with `content` as one step: the bytes go into a
// new file beside it, which is flushed and then renamed over `path`, so that
// readers never see a half-written file and a failure leaves `path` as it
// was. Fails with "cannot write {path}: {system message}".
std::expected<void, std::string> replace_file(const std::string& path, std::string_view content);

}  // namespace zefora
