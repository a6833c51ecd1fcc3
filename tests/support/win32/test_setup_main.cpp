// A stand-in for a downloaded setup: when started, it writes its own full
// path (UTF-8) into the file named by ZEFORA_TEST_SETUP_MARKER and ends. The
// marker appears by rename, so a reader never sees half of it.
#include <windows.h>

#include <string>

#include "support/win32/setup_marker.hpp"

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
  wchar_t self[32768];
  const DWORD self_length = GetModuleFileNameW(nullptr, self, 32768);
  if (self_length == 0 || self_length >= 32768)
    return 4;
  return zefora::testing_support::write_setup_marker(utf8_of(self, static_cast<int>(self_length)));
}
