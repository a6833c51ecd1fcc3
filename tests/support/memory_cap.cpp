/*
 * Runs a test body under an address space limit by way of run_in_child, so the limit dies with the
 * child and the test process keeps its own. The child's exit code says which way it ended and its
 * report carries the text; the parent folds both into one CappedRun.
 */
#ifndef _WIN32

#include "support/memory_cap.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <fstream>

#include "support/forked_child.hpp"

namespace zefora::test {

namespace {

// The first number in statm is the total program size in pages, the measure that RLIMIT_AS limits.
std::uint64_t address_space_in_use() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Exit codes of the child besides 0.
constexpr int kNoCap = 3;
constexpr int kUncaught = 4;

}  // namespace

CappedRun run_with_memory_cap(const std::function<std::uint64_t()>& prepare,
                              const std::function<std::string()>& run) {
  const ChildOutcome child = run_in_child(
      [&](std::FILE* report) {
        const std::uint64_t headroom = prepare();
        // Measured after `prepare`, so its input is not charged to `run`: 100 MiB in use and 32
        // MiB of headroom give a cap of 132 MiB.
        const rlim_t cap = address_space_in_use() + headroom;
        const rlimit limit{cap, cap};
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
          return kNoCap;
        // An exception must not unwind into the test runner of the child.
        try {
          const std::string outcome = run();
          std::fwrite(outcome.data(), 1, outcome.size(), report);
          return 0;
        } catch (const std::exception& error) {
          std::fprintf(report, "uncaught %s", error.what());
          return kUncaught;
        }
      },
      std::chrono::seconds(120));
  CappedRun result;
  if (child.exited && child.exit_code == 0) {
    result.completed = true;
    result.outcome = child.report;
  } else if (child.timed_out) {
    result.outcome = "did not end in time";
  } else if (child.exited && child.exit_code == kUncaught) {
    result.outcome = child.report;
  } else if (child.exited) {
    result.outcome = child.exit_code == kNoCap ? "setrlimit failed"
                                               : "exited with " + std::to_string(child.exit_code);
  } else {
    result.outcome = "ended by signal " + std::to_string(child.signal_number);
  }
  return result;
}

std::string repeated(std::string_view piece, std::size_t size) {
  std::string out;
  out.reserve(size + piece.size());
  // Whole pieces only, so the result can overshoot: `abc` and 7 give 9 bytes, which the reserve
  // covers. `piece` must not be empty unless `size` is 0.
  while (out.size() < size)
    out.append(piece);
  return out;
}

}  // namespace zefora::test

#endif  // _WIN32
