/*
 * Joins a forked child to the test by a pipe and turns its output and its end into one
 * ChildOutcome. The parent first drains the pipe until end of file or the deadline, so that a long
 * report does not stall the child on a full pipe, and then reaps it. Both waits share one
 * deadline.
 */
#ifndef _WIN32

#include "support/forked_child.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace zefora::test {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as waiting for ever.
int milliseconds_until(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

ChildOutcome run_in_child(const std::function<int(std::FILE* report)>& body,
                          std::chrono::milliseconds deadline) {
  ChildOutcome outcome;
  int ends[2];
  if (::pipe(ends) != 0) {
    outcome.report = "pipe failed";
    return outcome;
  }
  // Output still buffered here would be copied into the child and written twice.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    outcome.report = "fork failed";
    return outcome;
  }
  if (child == 0) {
    ::close(ends[0]);
    std::FILE* report = ::fdopen(ends[1], "w");
    const int code = report != nullptr ? body(report) : 125;
    // _exit skips the stdio flush, so without this the buffered report would be lost.
    std::fflush(nullptr);
    ::_exit(code);
  }

  ::close(ends[1]);
  const Clock::time_point end = Clock::now() + deadline;
  char buffer[4096];
  for (;;) {
    pollfd readable{ends[0], POLLIN, 0};
    const int ready = ::poll(&readable, 1, milliseconds_until(end));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      break;  // the deadline passed
    const ssize_t count = ::read(ends[0], buffer, sizeof buffer);
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0)
      break;  // every copy of the write end is closed
    outcome.report.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(ends[0]);

  int status = 0;
  pid_t reaped = 0;
  // End of file is not yet the end of the child, which may close the stream and run on, so this
  // wait polls until the same deadline.
  while ((reaped = ::waitpid(child, &status, WNOHANG)) == 0 && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (reaped < 0) {
    outcome.report += "\n(waitpid failed)";
    return outcome;
  }
  if (reaped == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    outcome.timed_out = true;
    return outcome;
  }
  if (WIFEXITED(status)) {
    outcome.exited = true;
    outcome.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signal_number = WTERMSIG(status);
  }
  return outcome;
}

}  // namespace zefora::test

#endif  // _WIN32
