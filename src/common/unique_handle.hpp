#pragma once

#include <utility>

namespace zefora {

// The one owner of an OS handle. `Traits` names the handle type, its invalid
// value and its close call:
//
//   struct FileTraits {
//     using Handle = int;
//     static constexpr Handle invalid() noexcept { return -1; }
//     static void close(Handle h) noexcept;  // must leave errno/GetLastError as found
//   };
//
// Copying is impossible; moving empties the source. The close call keeps the
// error code that was captured before it, so closing on a failure path never
// changes the code that the failure reports.
template <typename Traits>
class UniqueHandle {
 public:
  using Handle = typename Traits::Handle;

  UniqueHandle() noexcept = default;
  explicit UniqueHandle(Handle handle) noexcept : handle_(handle) {}
  ~UniqueHandle() { reset(); }

  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other)
      reset(other.release());
    return *this;
  }

  Handle get() const noexcept { return handle_; }

  // Gives up ownership without closing.
  Handle release() noexcept { return std::exchange(handle_, Traits::invalid()); }

  // Closes the owned handle, if any, and takes `handle` instead.
  void reset(Handle handle = Traits::invalid()) noexcept {
    Handle old = std::exchange(handle_, handle);
    if (old != Traits::invalid())
      Traits::close(old);
  }

  explicit operator bool() const noexcept { return handle_ != Traits::invalid(); }

 private:
  Handle handle_ = Traits::invalid();
};

}  // namespace zefora
