// A program that imports winhttp.dll and comctl32.dll, as the setup did
// before it loaded them at run time, for the executable check to refuse. It
// is built, never run.
// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <winhttp.h>
// clang-format on

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_PROGRESS_CLASS;
  InitCommonControlsEx(&controls);
  return WinHttpCloseHandle(WinHttpOpen(nullptr, 0, nullptr, nullptr, 0)) ? 0 : 1;
}
