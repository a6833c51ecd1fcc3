#pragma once

// DLLs that are not always taken from System32 (anything that is not one of
// Windows' KnownDLLs) are loaded at run time, from System32 only, and their
// functions taken one by one.

#include <windows.h>

#include <expected>

#include "common/win32/win32_handles.hpp"

namespace zefora {

// Makes System32 the only folder that a later load by name searches: the
// program's own loads and those the system DLLs make on its behalf, never the
// folder the program was started from, the current folder or PATH. The
// program's first act, before anything can load a DLL. Gives GetLastError()
// when Windows refuses (only systems older than Windows 7 with its updates).
inline std::expected<void, DWORD> search_dlls_in_system32_only() {
  if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32))
    return std::unexpected(GetLastError());
  return {};
}

// The DLL `file_name` (a bare file name) from the System32 folder only: never
// from the program's folder, the current folder or PATH. Gives GetLastError()
// of the failed LoadLibraryExW (126 when System32 holds no such DLL).
inline std::expected<UniqueModule, DWORD> load_system_library(const wchar_t* file_name) {
  UniqueModule module(LoadLibraryExW(file_name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (!module)
    return std::unexpected(GetLastError());
  return module;
}

// Sets `function` to the export `name` of `module`; `Function` must be the
// export's real type. Gives GetLastError() of the failed GetProcAddress (127
// when the DLL has no such export) and leaves `function` as it was.
template <typename Function>
std::expected<void, DWORD> find_function(HMODULE module, const char* name, Function*& function) {
  const FARPROC found = GetProcAddress(module, name);
  if (found == nullptr)
    return std::unexpected(GetLastError());
  // Through void (*)(), which stands for any function pointer type.
  function = reinterpret_cast<Function*>(reinterpret_cast<void (*)()>(found));
  return {};
}

}  // namespace zefora
