// A stand-in for a downloaded setup: when started, it writes its own full
// path (UTF-8) into the file named by ZEFORA_TEST_SETUP_MARKER and ends. The
// marker appears by rename, so a reader never sees half of it.
#include <windows.h>

#include <string>

namespace {

std::string utf8_of(const wchar_t* text, int length) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  wchar_t marker[32768];
  const DWORD marker_length = GetEnvironmentVariableW(L"ZEFORA_TEST_SETUP_MARKER", marker, 32768);
  if (marker_length == 0 || marker_length >= 32768)
    return 3;
  wchar_t self[32768];
  const DWORD self_length = GetModuleFileNameW(nullptr, self, 32768);
  if (self_length == 0 || self_length >= 32768)
    return 4;
  const std::string contents = utf8_of(self, static_cast<int>(self_length));

  const std::wstring partial = std::wstring(marker, marker_length) + L".partial";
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
