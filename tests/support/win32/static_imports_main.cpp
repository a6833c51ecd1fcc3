// A program that imports winhttp.dll and comctl32.dll, as the setup did
// before it loaded them at run time: the executable check must refuse it, and
// the planted-DLL scenario runs it beside the planted copies first, which it
// must load, so that a run in which Wine never looks in the program's folder
// cannot pass.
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
