// A stand-in for a DLL that a browser dropped beside the setup program,
// built once as winhttp.dll and once as comctl32.dll (the .def file of each
// exports every name the program takes from the real one). Loaded into a
// process, it records that by creating "<its own path>.loaded"; every export
// answers with a failure (0, last error ERROR_ACCESS_DENIED) and records the
// call in "<its own path>.called".
#include <windows.h>

namespace {

HMODULE self = nullptr;

void record(const wchar_t* suffix) {
  wchar_t path[MAX_PATH + 16] = {};
  const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH)
    return;
  lstrcatW(path, suffix);
  const HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE)
    CloseHandle(file);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    self = instance;
    record(L".loaded");
  }
  return TRUE;
}

// Every export, whatever its real signature: on x86-64 all of them share one
// calling convention, and 0 reads as FALSE or a null handle to the caller.
extern "C" INT_PTR planted_stub() {
  record(L".called");
  SetLastError(ERROR_ACCESS_DENIED);
  return 0;
}
