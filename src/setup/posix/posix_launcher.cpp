#include "setup/posix/posix_launcher.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <cerrno>
#include <string>

#include "common/posix/posix_handles.hpp"
#include "setup/posix/posix_staging.hpp"

extern char** environ;

namespace zefora {

namespace {

// Owns the two spawn records so that every path destroys them.
class SpawnSettings {
 public:
  SpawnSettings() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnSettings() {
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  // `program` is the descriptor to start through; it must be above 2.
  int prepare(int program) {
    // Dup'ing a descriptor onto itself clears its close-on-exec flag in the
    // child only, so that an interpreter can still open the script.
    if (int e = posix_spawn_file_actions_adddup2(&actions_, program, program); e != 0)
      return e;
    if (int e = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0); e != 0)
      return e;
    for (int fd : {1, 2})
      if (int e = posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", O_WRONLY, 0); e != 0)
        return e;
    // The setup must not inherit our close-request handlers' ignored or
    // blocked signals, nor an ignored SIGCHLD, which would break its own waits.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
      sigaddset(&defaults, s);
    sigset_t none;
    sigemptyset(&none);
    if (int e = posix_spawnattr_setsigdefault(&attributes_, &defaults); e != 0)
      return e;
    if (int e = posix_spawnattr_setsigmask(&attributes_, &none); e != 0)
      return e;
    const short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    return posix_spawnattr_setflags(&attributes_, flags);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace

std::int64_t launch_result_for_errno(int error_number) {
  constexpr std::int64_t kStarted = 42;
  constexpr std::int64_t kAccessDenied = 5;
  constexpr std::int64_t kLargestFailure = 32;
  if (error_number == 0)
    return kStarted;
  if (error_number == kAccessDenied || error_number > kLargestFailure)
    return -std::int64_t{error_number};
  return error_number;
}

std::int64_t PosixSetupLauncher::launch(const StagedSetup& setup) {
  const auto* held = dynamic_cast<const PosixSetupFileHold*>(setup.hold.get());
  if (held == nullptr)
    return launch_result_for_errno(EBADF);
  int program = held->descriptor();
  // Standard input, output and error are put on /dev/null in the child, so
  // the program must not be one of them.
  UniqueFd moved;
  if (program <= 2) {
    moved.reset(::fcntl(program, F_DUPFD_CLOEXEC, 3));
    if (!moved)
      return launch_result_for_errno(errno);
    program = moved.get();
  }

  if (child_exits_ == ChildExits::kReapedBySystem) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGCHLD, &ignore, nullptr);
  }
  SpawnSettings settings;
  if (int e = settings.prepare(program); e != 0)
    return launch_result_for_errno(e);

  const std::string through_descriptor = "/proc/self/fd/" + std::to_string(program);
  char* const arguments[] = {const_cast<char*>(setup.full_path.c_str()), nullptr};
  pid_t child = 0;
  // glibc reports a failed exec of the new program as posix_spawn's result.
  const int error_number = posix_spawn(&child, through_descriptor.c_str(), settings.actions(),
                                       settings.attributes(), arguments, environ);
  return launch_result_for_errno(error_number);
}

}  // namespace zefora
