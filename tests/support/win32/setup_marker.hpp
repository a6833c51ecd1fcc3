#pragma once

// How the stand-in setups (test_setup_main.cpp, and file_swapper_main.cpp in
// the setup's place) tell a test that they ran. Header only: each is a
// program of its own.

#include <windows.h>

#include <string>

namespace zefora::testing_support {

// Writes `contents` into the file named by ZEFORA_TEST_SETUP_MARKER, whole:
// first into MARKER.partial, then renamed, so a reader never sees half of it.
// Gives 0, or the exit code that names the step that failed: 3 no marker
// variable, 5 no partial file, 6 not written, 7 not renamed.
inline int write_setup_marker(const std::string& contents) {
  wchar_t marker[32768];
  const DWORD length = GetEnvironmentVariableW(L"ZEFORA_TEST_SETUP_MARKER", marker, 32768);
  if (length == 0 || length >= 32768)
    return 3;
  const std::wstring partial = std::wstring(marker, length) + L".partial";
  const HANDLE file =
      CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return 5;
  DWORD written = 0;
  const BOOL wrote =
      WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr);
  CloseHandle(file);
  if (!wrote || written != contents.size())
    return 6;
  return MoveFileExW(partial.c_str(), marker, MOVEFILE_REPLACE_EXISTING) ? 0 : 7;
}

}  // namespace zefora::testing_support
