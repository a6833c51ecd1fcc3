#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zefora {

// The whole content of the file at `path`. Fails with
// "cannot read the {role} {path}: {system message}" for a missing,
// unreadable or non-regular-readable file (a directory, for instance).
std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const std::string& path,
                                                                      std::string_view role);

// A regular file's size as the opened file reports it, read through the
// same descriptor as its bytes; for a file of more than `limit` bytes,
// nothing is read and the size is given as the failure
// (FileTooLarge). Other failures as read_whole_file's.
struct FileTooLarge {
  std::uint64_t size = 0;
};
std::expected<std::vector<std::uint8_t>, std::variant<std::string, FileTooLarge>> read_file_at_most(
    const std::string& path, std::string_view role, std::uint64_t limit);

// Replaces the file at `path` with `content` as one step: the bytes go into a
// new file beside it, which is flushed and then renamed over `path`, so that
// readers never see a half-written file and a failure leaves `path` as it
// was. Fails with "cannot write {path}: {system message}".
std::expected<void, std::string> replace_file(const std::string& path, std::string_view content);

// As replace_file, but a file already at `path` is kept: the new file is
// linked in under the name only when no file has it, in one step. Fails
// with "{path} is there already; --force replaces it" for an existing file.
std::expected<void, std::string> create_file(const std::string& path, std::string_view content);

}  // namespace zefora
