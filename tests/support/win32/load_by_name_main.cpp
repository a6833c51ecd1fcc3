// Loads each DLL named on its command line by its bare name, with the search
// a process starts with (its own folder first), as a program that takes no
// care would. The planted-DLL scenario runs it from the folder of the planted
// stand-ins first: each must then be loaded from there, or the scenario could
// not show that the setup skips it. Prints "NAME=loaded PATH" or
// "NAME=failed CODE" per name; the exit code is 0 only when every name was
// loaded from this program's own folder.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::wstring folder_of(HMODULE module) {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  const std::wstring text(path, length);
  return text.substr(0, text.find_last_of(L'\\') + 1);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  const std::wstring own_folder = folder_of(nullptr);
  int result = argc > 1 ? 0 : 2;
  for (int i = 1; i < argc; ++i) {
    const HMODULE module = LoadLibraryW(argv[i]);
    if (module == nullptr) {
      std::printf("%ls=failed %lu\n", argv[i], GetLastError());
      result = 1;
      continue;
    }
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    std::printf("%ls=loaded %ls\n", argv[i], path);
    if (_wcsicmp(folder_of(module).c_str(), own_folder.c_str()) != 0)
      result = 1;
  }
  std::fflush(stdout);
  return result;
}
