// A libFuzzer harness that finds nothing: every input is fine.
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < size; ++i)
    sum = static_cast<std::uint8_t>(sum + data[i]);
  return sum == 0 ? 0 : 0;
}
