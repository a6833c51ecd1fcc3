#include "setup/posix/posix_staging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zefora {

namespace {

std::unexpected<SystemError> fail(int error_number) {
  return std::unexpected(posix_system_error(error_number));
}

HoldResult hold_failure(int error_number) {
  return HoldResult{HoldResult::Kind::kFailed, nullptr, posix_system_error(error_number), {}};
}

// Clears O_NONBLOCK, which the opens below set only so that a FIFO under the
// name cannot make them wait.
std::expected<void, SystemError> clear_nonblocking(int file) {
  const int flags = ::fcntl(file, F_GETFL);
  if (flags < 0 || ::fcntl(file, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return fail(errno);
  return {};
}

// Linux moves at most this many bytes in one read or write call.
constexpr std::size_t kLargestTransfer = 0x7ffff000;

class PosixStagedFile : public StagedFile {
 public:
  // `folder` is the staging folder's descriptor, which outlives this file;
  // `path` the path the file was written by.
  PosixStagedFile(UniqueFd file, int folder, std::string name, std::string path)
      : file_(std::move(file)), folder_(folder), name_(std::move(name)), path_(std::move(path)) {}

  std::size_t largest_write() const override { return kLargestTransfer; }

  WriteResult write(std::span<const std::uint8_t> bytes) override {
    const ssize_t written = ::write(file_.get(), bytes.data(), bytes.size());
    if (written < 0) {
      const int error_number = errno;
      if (error_number == EINTR)
        return {WriteResult::Kind::kInterrupted, 0, {}};
      return {WriteResult::Kind::kFailed, 0, posix_system_error(error_number)};
    }
    return {WriteResult::Kind::kWritten, static_cast<std::size_t>(written), {}};
  }

  std::expected<void, SystemError> flush() override {
    if (::fsync(file_.get()) != 0)
      return fail(errno);
    return {};
  }

  HoldResult hold() override {
    struct stat written {};
    if (::fstat(file_.get(), &written) != 0)
      return hold_failure(errno);
    // Without waiting, as for the writing: a FIFO put in the written file's
    // place would wait for a writer for ever; it opens, and is another file.
    UniqueFd held(::openat(folder_, name_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!held)
      return hold_failure(errno);
    struct stat found {};
    if (::fstat(held.get(), &found) != 0)
      return hold_failure(errno);
    // A file still open for writing cannot be started (ETXTBSY).
    file_.reset();
    if (found.st_dev != written.st_dev || found.st_ino != written.st_ino)
      return HoldResult{HoldResult::Kind::kReplaced, nullptr, {}, {}};
    if (auto blocking = clear_nonblocking(held.get()); !blocking)
      return HoldResult{HoldResult::Kind::kFailed, nullptr, std::move(blocking.error()), {}};
    // The launcher starts the file through its descriptor: the path only
    // names it to the setup.
    return HoldResult{
        HoldResult::Kind::kHeld, std::make_unique<PosixSetupFileHold>(std::move(held)), {}, path_};
  }

 private:
  UniqueFd file_;
  int folder_;
  std::string name_;
  std::string path_;
};

class PosixStagingFolder : public StagingFolder {
 public:
  PosixStagingFolder(UniqueFd folder, std::string path)
      : folder_(std::move(folder)), path_(std::move(path)) {}

  std::string path() const override { return path_; }

  void remove_file(const std::string& name) override { ::unlinkat(folder_.get(), name.c_str(), 0); }

  std::expected<std::unique_ptr<StagedFile>, SystemError> open_for_writing(
      const std::string& name) override {
    // Another program of the user may put a FIFO under the name once the old
    // file is removed: opened for writing, it would wait for a reader for
    // ever. Without waiting, a FIFO nobody reads and a socket fail (ENXIO);
    // anything else that is not a plain file is refused with the same code.
    UniqueFd file(::openat(folder_.get(), name.c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                           0700));
    if (!file)
      return fail(errno);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
      return fail(errno);
    if (!S_ISREG(info.st_mode))
      return fail(ENXIO);
    if (auto blocking = clear_nonblocking(file.get()); !blocking)
      return std::unexpected(std::move(blocking.error()));
    return std::make_unique<PosixStagedFile>(std::move(file), folder_.get(), name,
                                             join_path(path_, name, '/'));
  }

 private:
  UniqueFd folder_;
  std::string path_;
};

// Creates every missing folder of `path` with mode 0700.
std::expected<void, SystemError> create_folders(const std::string& path) {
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
      return fail(error_number);
    if (last)
      break;  // checked when it is opened
    // Folders above the staging folder may be links, as /tmp itself can be.
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
      return fail(EEXIST);
  }
  return {};
}

// Opens the staging folder once; it is trusted only when nobody else could
// have placed it or could change what is in it.
std::expected<UniqueFd, SystemError> open_own_folder(const std::string& path) {
  UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) {
    const int error_number = errno;
    if (error_number != ENOTDIR)
      return fail(error_number);
    // A link and a file both give ENOTDIR; the second look only words the
    // refusal and decides nothing.
    struct stat info {};
    const bool link = ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
    return fail(link ? EACCES : EEXIST);
  }
  struct stat info {};
  if (::fstat(folder.get(), &info) != 0)
    return fail(errno);
  if (!S_ISDIR(info.st_mode))
    return fail(EEXIST);
  if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return fail(EACCES);
  return folder;
}

}  // namespace

SystemError posix_system_error(int error_number) {
  return SystemError{system_error_text(std::strerror(error_number), error_number)};
}

ReadResult PosixSetupFileHold::read(std::span<std::uint8_t> block) {
  const ssize_t got = ::read(file_.get(), block.data(), std::min(block.size(), kLargestTransfer));
  if (got < 0) {
    const int error_number = errno;
    if (error_number == EINTR)
      return {ReadResult::Kind::kInterrupted, 0, {}};
    return {ReadResult::Kind::kFailed, 0, posix_system_error(error_number)};
  }
  return {ReadResult::Kind::kRead, static_cast<std::size_t>(got), {}};
}

std::expected<std::string, SystemError> PosixStagingFileSystem::temporary_directory() {
  const char* from_environment = std::getenv("TMPDIR");
  std::string directory =
      from_environment != nullptr && *from_environment != '\0' ? from_environment : "/tmp";
  if (directory.back() != '/')
    directory.push_back('/');
  return directory;
}

std::expected<std::unique_ptr<StagingFolder>, SystemError> PosixStagingFileSystem::open_folder(
    const std::string& path) {
  if (auto created = create_folders(path); !created)
    return std::unexpected(created.error());
  auto folder = open_own_folder(path);
  if (!folder)
    return std::unexpected(folder.error());
  return std::make_unique<PosixStagingFolder>(std::move(*folder), path);
}

}  // namespace zefora
