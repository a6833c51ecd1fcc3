#include "setup/posix/posix_staging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/unique_handle.hpp"

namespace zefora {

namespace {

struct FdTraits {
  using Handle = int;
  static constexpr Handle invalid() noexcept { return -1; }
  static void close(Handle fd) noexcept {
    const int saved = errno;
    ::close(fd);
    errno = saved;
  }
};
using UniqueFd = UniqueHandle<FdTraits>;

std::unexpected<SystemError> failure(int error_number) {
  return std::unexpected(posix_system_error(error_number));
}

// Linux moves at most this many bytes in one write call.
constexpr std::size_t kLargestWrite = 0x7ffff000;

class PosixStagedFile : public StagedFile {
 public:
  explicit PosixStagedFile(UniqueFd fd) : fd_(std::move(fd)) {}

  std::size_t largest_write() const override { return kLargestWrite; }

  WriteResult write(std::span<const std::uint8_t> bytes) override {
    const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
    if (written < 0) {
      const int error_number = errno;
      if (error_number == EINTR)
        return {WriteResult::Kind::kInterrupted, 0, {}};
      return {WriteResult::Kind::kFailed, 0, posix_system_error(error_number)};
    }
    return {WriteResult::Kind::kWritten, static_cast<std::size_t>(written), {}};
  }

  std::expected<void, SystemError> flush() override {
    if (::fsync(fd_.get()) != 0)
      return failure(errno);
    return {};
  }

 private:
  UniqueFd fd_;
};

// An existing staging folder is trusted only when nobody else could have
// placed it or could change what is in it.
std::expected<void, SystemError> check_own_folder(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0)
    return failure(errno);
  if (S_ISLNK(info.st_mode))
    return failure(EACCES);
  if (!S_ISDIR(info.st_mode))
    return failure(EEXIST);
  if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return failure(EACCES);
  }
  return {};
}

}  // namespace

SystemError posix_system_error(int error_number) {
  return SystemError{system_error_text(std::strerror(error_number), error_number)};
}

std::expected<std::string, SystemError> PosixStagingFileSystem::temporary_directory() {
  const char* from_environment = std::getenv("TMPDIR");
  std::string directory =
      from_environment != nullptr && *from_environment != '\0' ? from_environment : "/tmp";
  if (directory.back() != '/')
    directory.push_back('/');
  return directory;
}

std::expected<void, SystemError> PosixStagingFileSystem::create_folders(const std::string& path) {
  std::size_t end = 0;
  while (end < path.size()) {
    end = path.find('/', end + 1);
    if (end == std::string::npos)
      end = path.size();
    const std::string folder = path.substr(0, end);
    if (folder.empty() || folder.back() == '/')
      continue;  // the root, or a doubled '/'
    const bool last = end >= path.size() || path.find_first_not_of('/', end) == std::string::npos;

    if (::mkdir(folder.c_str(), 0700) == 0)
      continue;
    const int error_number = errno;
    if (error_number != EEXIST)
      return failure(error_number);
    if (last) {
      if (auto owned = check_own_folder(folder); !owned)
        return owned;
      break;
    }
    // Folders above the staging folder may be links, as /tmp itself can be.
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
      return failure(EEXIST);
  }
  return {};
}

void PosixStagingFileSystem::remove_file(const std::string& path) {
  ::unlink(path.c_str());
}

std::expected<std::unique_ptr<StagedFile>, SystemError> PosixStagingFileSystem::open_for_writing(
    const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0700));
  if (!fd)
    return failure(errno);
  return std::make_unique<PosixStagedFile>(std::move(fd));
}

}  // namespace zefora
