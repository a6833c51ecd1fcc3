#pragma once

#ifndef _WIN32

// Runs a piece of a test in a forked child, for what must not happen in the
// test process itself: ending the process, changing the user, signals.
// POSIX only.

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace zefora::test {

struct ChildOutcome {
  bool exited = false;     // ended through exit or _exit
  int exit_code = -1;      // when exited
  int signal_number = 0;   // when ended by a signal
  bool timed_out = false;  // killed at the deadline
  std::string report;      // everything written to the report stream
};

// Forks; the child runs `body` with a stream whose bytes reach
// ChildOutcome::report, then ends with the code `body` gives. The child is
// killed when it is still running at `deadline`, and is always reaped.
ChildOutcome run_in_child(const std::function<int(std::FILE* report)>& body,
                          std::chrono::milliseconds deadline = std::chrono::seconds(20));

}  // namespace zefora::test

#endif  // _WIN32
