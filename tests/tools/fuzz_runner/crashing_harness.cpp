// A libFuzzer harness with a planted heap overflow: it reads one byte past a
// copy of any non-empty input, so the first seed already crashes it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const auto copy = std::make_unique<std::uint8_t[]>(size);
  std::memcpy(copy.get(), data, size);
  const volatile std::uint8_t past_the_end = copy[size];
  return past_the_end == 0 ? 0 : 0;
}
