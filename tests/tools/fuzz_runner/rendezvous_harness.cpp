// A libFuzzer harness that only goes on while another harness of the same run
// runs too: before its first input it announces itself in the folder that
// ZEFORA_TEST_RENDEZVOUS names and waits, up to ZEFORA_TEST_RENDEZVOUS_SECONDS,
// for a second announcement there. Alone, it takes its own back, ends with 3
// and says so.
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* folder = std::getenv("ZEFORA_TEST_RENDEZVOUS");
  const char* seconds = std::getenv("ZEFORA_TEST_RENDEZVOUS_SECONDS");
  if (folder == nullptr || seconds == nullptr) {
    std::fputs("rendezvous harness: ZEFORA_TEST_RENDEZVOUS(_SECONDS) not set\n", stderr);
    std::exit(2);
  }
  const std::filesystem::path announcements(folder);
  const std::filesystem::path own = announcements / std::to_string(getpid());
  std::FILE* announcement = std::fopen(own.c_str(), "w");
  if (announcement == nullptr) {
    std::perror("rendezvous harness: cannot announce itself");
    std::exit(2);
  }
  std::fclose(announcement);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(seconds));
  while (std::chrono::steady_clock::now() < give_up) {
    const auto count = std::distance(std::filesystem::directory_iterator(announcements),
                                     std::filesystem::directory_iterator());
    if (count >= 2)
      return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Taken back, so that a harness started after this one has ended waits alone.
  std::filesystem::remove(own);
  std::fputs("rendezvous harness: no other harness ran meanwhile\n", stderr);
  std::exit(3);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) {
  return 0;
}
