// A libFuzzer harness with planted undefined behaviour (a signed overflow on
// every non-empty input). Built with UBSan's default recovery it reports the
// overflow and goes on, so it ends with exit code 0.
#include <climits>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  volatile int largest = INT_MAX;
  if (size > 0)
    largest = largest + data[0] + 1;
  return 0;
}
