#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "http/https_get.hpp"
#include "support/fake_transport.hpp"

namespace zefora {
namespace {

// Sanitizers reserve address space of their own and end the process on a
// failed allocation instead of throwing, so this runs in plain builds only.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
std::uint64_t address_space_in_use() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// Caps the address space a little above what the process uses, then reads a
// body that never ends; exits 0 when that gave the expected failure.
[[noreturn]] void download_until_memory_runs_out() {
  const rlim_t cap = address_space_in_use() + (rlim_t{512} << 20);
  const rlimit limit{cap, cap};
  if (setrlimit(RLIMIT_AS, &limit) != 0)
    std::_Exit(3);
  test::TransportScript script;
  script.blocks = {std::vector<std::uint8_t>(65536, 7)};
  script.endless = true;
  test::ScriptedTransport transport(script);
  const auto result = https_get(transport, "https://server/", {});
  const bool expected = !result.has_value() &&
                        result.error().text == "İndirme kesildi (Windows hata kodu 8)" &&
                        transport.calls().back() == "close session";
  std::_Exit(expected ? 0 : 1);
}

TEST(HttpsGetDeathTest, BodyBeyondMemoryIsAFailureNotACrash) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(download_until_memory_runs_out(), testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace zefora
