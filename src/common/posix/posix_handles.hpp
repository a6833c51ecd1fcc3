#pragma once

// The owner of a POSIX file descriptor, the counterpart of the Windows
// handle owners in common/win32/win32_handles.hpp.

#include <unistd.h>

#include <cerrno>

#include "common/unique_handle.hpp"

namespace zefora {

// Closes with close(2) and leaves errno as it was, so that closing a
// descriptor on a failure path never changes the code the failure reports.
struct DescriptorTraits {
  using Handle = int;
  static constexpr Handle invalid() noexcept { return -1; }
  static void close(Handle descriptor) noexcept {
    const int saved = errno;
    ::close(descriptor);
    errno = saved;
  }
};

using UniqueFd = UniqueHandle<DescriptorTraits>;

}  // namespace zefora
