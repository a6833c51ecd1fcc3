#pragma once

#ifndef _WIN32

// Runs a piece of a test in a forked child whose address space may grow only
// so far, for checking what a step does when memory runs out and how much it
// needs. POSIX only. Sanitizers reserve address space of their own and end
// the process on a failed allocation instead of throwing, so such tests are
// built only where ZEFORA_MEMORY_CAPS is 1 (plain builds).

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZEFORA_MEMORY_CAPS 0
#else
#define ZEFORA_MEMORY_CAPS 1
#endif

namespace zefora::test {

inline constexpr std::uint64_t kMebibyte = std::uint64_t{1} << 20;

// What one capped run gave: the text its body returned, or how the child
// ended otherwise ("ended by signal 6", "did not end in time", ...).
struct CappedRun {
  bool completed = false;  // the body returned and the child exited 0
  std::string outcome;
};

// Forks. The child calls `prepare`, which builds the input uncapped and gives
// the headroom in bytes; then it limits its address space to what it uses at
// that moment plus the headroom, and calls `run`, whose text comes back in
// CappedRun::outcome. The child is killed at the deadline and always reaped.
CappedRun run_with_memory_cap(const std::function<std::uint64_t()>& prepare,
                              const std::function<std::string()>& run);

// `piece` repeated until the text reaches `size` bytes: the large inputs that
// capped runs read.
std::string repeated(std::string_view piece, std::size_t size);

}  // namespace zefora::test

#endif  // _WIN32
