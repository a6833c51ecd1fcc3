#include "http/posix/body_pages.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace zefora {

void BodyPages::prepare(const std::vector<std::uint8_t>& body, std::size_t adding) {
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto down = [](std::uintptr_t address) { return address & ~(page - 1); };
  const auto start = reinterpret_cast<std::uintptr_t>(body.data());
  // A body that moved to other storage starts again.
  if (body.data() != buffer_) {
    buffer_ = body.data();
    present_ = 0;
  }
  const std::uintptr_t end = start + body.size();
  const std::uintptr_t room_end = down(start + body.capacity());
  if (end + adding <= present_ || end >= room_end)
    return;
  // Whole pages only: the partial pages at either end are left to a fault.
  const std::uintptr_t from = std::max(present_, down(end + page - 1));
  const std::uintptr_t to = std::min(room_end, down(end + adding + kAhead));
  if (to > from)
    (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  present_ = std::max(present_, to);
}

}  // namespace zefora
