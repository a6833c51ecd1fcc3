#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zefora {

// Bytes read from a file, seen as the text they hold: no copy, valid as long
// as the bytes are.
inline std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The whole content of the file at `path`. Fails with
// "cannot read the {role} {path}: {system message}" for a missing,
// unreadable or non-regular-readable file (a directory, for instance).
std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const std::string& path,
                                                                      std::string_view role);

// The size of a file of more than the limit its reader was given.
struct FileTooLarge {
  std::uint64_t size = 0;
};

// Reads the file at `path` to its end through one descriptor, handing each
// block to `on_block` as it is read, so that the file is never held whole.
// Gives the size the opened file reported before the first read: a regular
// file's, or, for a pipe or device, which report none, the bytes read. The
// bytes read may differ from that size when the file changed meanwhile, or
// when it reports another size than it has (a sysfs file reports a page). For
// a regular file of more than `limit` bytes nothing is read; more than
// `limit` bytes read (from a pipe, or a file that grew) stop the reading;
// both fail with the size (FileTooLarge). Other failures as
// read_whole_file's.
std::expected<std::uint64_t, std::variant<std::string, FileTooLarge>> read_file_blocks(
    const std::string& path, std::string_view role, std::uint64_t limit,
    const std::function<void(std::span<const std::uint8_t>)>& on_block);

// The whole content of the file at `path`, read as read_file_blocks reads it
// and refused in the same way above `limit` bytes.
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
