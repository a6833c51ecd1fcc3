/*
 * Reads files in blocks under a size limit, and writes them through a temporary file that takes
 * the final name only when complete. The two whole-file readers are built on the block reader, and
 * replacing and creating share one writer that differs only in its last step. Failures come back
 * as finished messages, except for an oversized file, which comes back as its size.
 */
#include "zefora-release/release_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "common/posix/posix_handles.hpp"

namespace zefora {

namespace {

std::string system_message(int code) {
  return std::generic_category().message(code);
}

std::string read_failure(std::string_view role, const std::string& path, int code) {
  std::string text = "cannot read the ";
  text += role;
  text += " ";
  text += path;
  text += ": ";
  text += system_message(code);
  return text;
}

std::string write_failure(const std::string& path, int code) {
  return "cannot write " + path + ": " + system_message(code);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const std::string& path,
                                                                      std::string_view role) {
  // No size exceeds UINT64_MAX, so the error can only hold the string and std::get cannot throw.
  auto content = read_file_at_most(path, role, UINT64_MAX);
  if (!content)
    return std::unexpected(std::get<std::string>(content.error()));
  return std::move(*content);
}

std::expected<std::uint64_t, std::variant<std::string, FileTooLarge>> read_file_blocks(
    const std::string& path, std::string_view role, std::uint64_t limit,
    const std::function<void(std::span<const std::uint8_t>)>& on_block) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file)
    return std::unexpected(read_failure(role, path, errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0)
    return std::unexpected(read_failure(role, path, errno));
  // Opening a directory for reading succeeds, so it has to be turned away here.
  if (S_ISDIR(info.st_mode))
    return std::unexpected(read_failure(role, path, EISDIR));
  // A size equal to the limit passes: with a limit of 100, 100 bytes are read and 101 are refused.
  const bool regular = S_ISREG(info.st_mode);
  if (regular && static_cast<std::uint64_t>(info.st_size) > limit)
    return std::unexpected(FileTooLarge{static_cast<std::uint64_t>(info.st_size)});

  std::uint64_t read_so_far = 0;
  std::uint8_t block[65536];
  for (;;) {
    const ssize_t got = ::read(file.get(), block, sizeof block);
    if (got < 0) {
      // A signal interrupted the call before it read anything; it is simply repeated.
      if (errno == EINTR)
        continue;
      return std::unexpected(read_failure(role, path, errno));
    }
    if (got == 0)
      break;
    // A pipe or a file that grew after the size was taken.
    if (read_so_far + static_cast<std::uint64_t>(got) > limit)
      return std::unexpected(FileTooLarge{read_so_far + static_cast<std::uint64_t>(got)});
    read_so_far += static_cast<std::uint64_t>(got);
    on_block(std::span<const std::uint8_t>(block, static_cast<std::size_t>(got)));
  }
  // Pipes and special files report no useful size; they are read to their end all the same.
  return regular ? static_cast<std::uint64_t>(info.st_size) : read_so_far;
}

std::expected<std::vector<std::uint8_t>, std::variant<std::string, FileTooLarge>> read_file_at_most(
    const std::string& path, std::string_view role, std::uint64_t limit) {
  std::vector<std::uint8_t> content;
  const auto read = read_file_blocks(path, role, limit, [&](std::span<const std::uint8_t> block) {
    content.insert(content.end(), block.begin(), block.end());
  });
  if (!read)
    return std::unexpected(read.error());
  return content;
}

namespace {

// What happens to a file that already has the name.
enum class Existing { kReplaced, kKept };

std::expected<void, std::string> write_file(const std::string& path, std::string_view content,
                                            Existing existing) {
  // The temporary file lies in the same directory as `path`, because rename and link work only
  // within one file system. mkstemp writes the real name over the X's in this string.
  std::string temporary = path + ".XXXXXX";
  UniqueFd file(::mkstemp(temporary.data()));
  if (!file)
    return std::unexpected(write_failure(path, errno));

  // Callers pass errno as the argument, so it is saved before closing and unlinking can change it.
  const auto give_up = [&](int code) {
    file.reset();
    ::unlink(temporary.c_str());
    return std::unexpected(write_failure(path, code));
  };
  // mkstemp makes the file private; a manifest is meant to be published.
  if (::fchmod(file.get(), 0644) != 0)
    return give_up(errno);
  std::size_t done = 0;
  // write may take fewer bytes than offered, so the rest is offered again from `done`.
  while (done < content.size()) {
    const ssize_t put = ::write(file.get(), content.data() + done, content.size() - done);
    if (put < 0) {
      if (errno == EINTR)
        continue;
      return give_up(errno);
    }
    done += static_cast<std::size_t>(put);
  }
  // Flushed before the file gets its name, so that after a crash the name does not lead to missing
  // data.
  if (::fsync(file.get()) != 0)
    return give_up(errno);
  // The descriptor is taken out of its handle so that it is not closed twice. It is closed by hand
  // because close can still report a write error.
  if (::close(file.release()) != 0)
    return give_up(errno);
  if (existing == Existing::kReplaced) {
    if (::rename(temporary.c_str(), path.c_str()) != 0)
      return give_up(errno);
    return {};
  }
  // Unlike rename, link fails when the name is taken, so no other process can slip a file in
  // between a check and the creation. Afterwards the file has two names and the temporary one is
  // dropped.
  if (::link(temporary.c_str(), path.c_str()) != 0) {
    // Kept because the unlink below may overwrite errno.
    const int code = errno;
    ::unlink(temporary.c_str());
    if (code == EEXIST)
      return std::unexpected(path + " is there already; --force replaces it");
    return std::unexpected(write_failure(path, code));
  }
  ::unlink(temporary.c_str());
  return {};
}

}  // namespace

std::expected<void, std::string> replace_file(const std::string& path, std::string_view content) {
  return write_file(path, content, Existing::kReplaced);
}

std::expected<void, std::string> create_file(const std::string& path, std::string_view content) {
  return write_file(path, content, Existing::kKept);
}

}  // namespace zefora
