#pragma once

// The owners of the Windows handles of the program, one alias per kind, and
// the form in which text goes to Windows calls.

#include <windows.h>

#include "common/unique_handle.hpp"
#include "common/wide_text.hpp"

namespace zefora {

// Runs `close` and leaves GetLastError as it was, so that closing a handle on
// a failure path never changes the code the failure reports.
template <typename Close>
void keeping_last_error(Close close) noexcept {
  const DWORD saved = GetLastError();
  close();
  SetLastError(saved);
}

struct FileHandleTraits {
  using Handle = HANDLE;
  static Handle invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(Handle handle) noexcept {
    keeping_last_error([handle] { CloseHandle(handle); });
  }
};

struct WindowTraits {
  using Handle = HWND;
  static constexpr Handle invalid() noexcept { return nullptr; }
  static void close(Handle handle) noexcept {
    keeping_last_error([handle] { DestroyWindow(handle); });
  }
};

// A loaded DLL. Whatever was made through the DLL (handles, windows of its
// classes) must be gone before its owner is: FreeLibrary may unload the code.
struct ModuleTraits {
  using Handle = HMODULE;
  static constexpr Handle invalid() noexcept { return nullptr; }
  static void close(Handle handle) noexcept {
    keeping_last_error([handle] { FreeLibrary(handle); });
  }
};

using FileHandle = UniqueHandle<FileHandleTraits>;
using UniqueWindow = UniqueHandle<WindowTraits>;
using UniqueModule = UniqueHandle<ModuleTraits>;

// The text of `to_wide_text` as the wide string Windows calls take; wchar_t is
// 16 bits there. Valid while `text` lives.
inline const wchar_t* wide(const WideText& text) {
  return reinterpret_cast<const wchar_t*>(text.data());
}

}  // namespace zefora
