#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zefora {

// Makes the memory a body grows into present ahead of its end, a few MiB at a
// time (MADV_POPULATE_WRITE), instead of taking one page fault per 4 KiB as
// the bytes arrive; on a fresh setup file of 256 MiB that is most of what
// holding it in memory costs. Only the body's reserved room is touched, and
// never more than kAhead beyond the bytes about to be appended, so a large
// announced length costs nothing before its bytes come. Where the kernel
// lacks the call (before Linux 5.14) nothing changes.
class BodyPages {
 public:
  static constexpr std::size_t kAhead = std::size_t{4} << 20;

  // Before up to `adding` bytes are appended to `body`: makes present what of
  // its room up to `adding` + kAhead beyond its end is not present yet.
  void prepare(const std::vector<std::uint8_t>& body, std::size_t adding);

 private:
  const std::uint8_t* buffer_ = nullptr;  // the body storage that `present_` is about
  std::uintptr_t present_ = 0;            // end of what was made present in it
};

}  // namespace zefora
