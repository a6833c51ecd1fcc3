// Another program of the setup's own user that tries to put another program
// where the staged setup lies. Its exit code says what it found:
//
//   file_swapper once ATTACK PATH OTHER
//       one try at once: 0 when it worked, else the GetLastError code.
//   file_swapper race ATTACK PATH SIZE OTHER
//       makes PATH.ready once it watches, waits until PATH is SIZE bytes
//       long, then tries again and again: 0 once a try worked, 1 when
//       PATH.stop appeared first, 2 when PATH never reached SIZE bytes; 60 s
//       at most.
//   file_swapper when-held PATH WORK
//       waits until PATH is held (an open for reading that denies writers
//       works), then makes WORK\held, for a helper outside Wine that acts
//       then. WORK is a folder of the test's own: the swapper makes
//       WORK\ready once it watches and gives up when WORK\stop appears or
//       60 s have passed. 0 when it made WORK\held, 2 when it gave up.
//   file_swapper move-when-held PATH FOLDER WORK
//       waits in the same way until PATH is held, then moves FOLDER (the
//       folder of PATH or one above it) to FOLDER.moved, makes PATH's
//       folders again and copies WORK\other.exe to PATH: 0 when all that
//       worked, 2 when it gave up, else the GetLastError code of the call
//       that failed.
//   file_swapper
//       (started in the setup's place) writes "impostor" into the file named
//       by ZEFORA_TEST_SETUP_MARKER.
//
// ATTACK is one of: rename (moves PATH aside and copies OTHER to PATH; PATH
// may be a folder), replace (moves a copy of OTHER over PATH), overwrite
// (writes OTHER's bytes into PATH and cuts it there), delete, read (opens
// PATH for reading, sharing reading).
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <string>
#include <vector>

#include "support/win32/setup_marker.hpp"

namespace {

constexpr DWORD kDeadlineMs = 60000;

std::string read_all(const std::wstring& path, DWORD& code) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    code = GetLastError();
    return {};
  }
  std::string bytes;
  char block[65536];
  DWORD got = 0;
  while (ReadFile(file, block, sizeof block, &got, nullptr) && got > 0)
    bytes.append(block, got);
  CloseHandle(file);
  code = 0;
  return bytes;
}

// One try of `attack`; 0 when it worked, else the code of the failing call.
DWORD attack_once(const std::wstring& attack, const std::wstring& path, const std::wstring& other) {
  if (attack == L"rename") {
    if (!MoveFileExW(path.c_str(), (path + L".moved").c_str(), MOVEFILE_REPLACE_EXISTING))
      return GetLastError();
    return CopyFileW(other.c_str(), path.c_str(), FALSE) ? 0 : GetLastError();
  }
  if (attack == L"replace") {
    const std::wstring copy = path + L".new";
    if (!CopyFileW(other.c_str(), copy.c_str(), FALSE))
      return GetLastError();
    return MoveFileExW(copy.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : GetLastError();
  }
  if (attack == L"overwrite") {
    DWORD code = 0;
    const std::string bytes = read_all(other, code);
    if (code != 0)
      return code;
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
      return GetLastError();
    DWORD written = 0;
    const bool done =
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
        written == bytes.size() && SetEndOfFile(file);
    code = done ? 0 : GetLastError();
    CloseHandle(file);
    return code;
  }
  if (attack == L"delete")
    return DeleteFileW(path.c_str()) ? 0 : GetLastError();
  if (attack == L"read") {
    DWORD code = 0;
    read_all(path, code);
    return code;
  }
  return ERROR_INVALID_PARAMETER;
}

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool has_size(const std::wstring& path, unsigned long long size) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
    return false;
  return ((static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow) == size;
}

// Waits until `path` is held: a reader that denies writers gets in once
// nobody has it open for writing any more. False when `work`\stop appeared
// or the deadline passed first.
bool wait_until_held(const std::wstring& path, const std::wstring& work) {
  const ULONGLONG give_up = GetTickCount64() + kDeadlineMs;
  const HANDLE ready = CreateFileW((work + L"\\ready").c_str(), GENERIC_WRITE, 0, nullptr,
                                   CREATE_ALWAYS, 0, nullptr);
  if (ready == INVALID_HANDLE_VALUE)
    return false;
  CloseHandle(ready);
  while (GetTickCount64() < give_up && !exists(work + L"\\stop")) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      return true;
    }
    Sleep(0);
  }
  return false;
}

// Makes every missing folder of `path`'s folder, from the top.
DWORD make_folders_of(const std::wstring& path) {
  for (std::size_t end = path.find(L'\\', 3); end != std::wstring::npos;
       end = path.find(L'\\', end + 1))
    if (!CreateDirectoryW(path.substr(0, end).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS)
      return GetLastError();
  return 0;
}

int move_when_held(const std::wstring& path, const std::wstring& folder, const std::wstring& work) {
  if (!wait_until_held(path, work))
    return 2;
  if (!MoveFileExW(folder.c_str(), (folder + L".moved").c_str(), 0))
    return static_cast<int>(GetLastError());
  if (const DWORD code = make_folders_of(path); code != 0)
    return static_cast<int>(code);
  return CopyFileW((work + L"\\other.exe").c_str(), path.c_str(), FALSE)
             ? 0
             : static_cast<int>(GetLastError());
}

int signal_when_held(const std::wstring& path, const std::wstring& work) {
  if (!wait_until_held(path, work))
    return 2;
  const HANDLE file =
      CreateFileW((work + L"\\held").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return static_cast<int>(GetLastError());
  CloseHandle(file);
  return 0;
}

int race(const std::wstring& attack, const std::wstring& path, unsigned long long size,
         const std::wstring& other) {
  const ULONGLONG give_up = GetTickCount64() + kDeadlineMs;
  const HANDLE ready =
      CreateFileW((path + L".ready").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (ready == INVALID_HANDLE_VALUE)
    return 3;
  CloseHandle(ready);
  while (!has_size(path, size)) {
    if (GetTickCount64() > give_up || exists(path + L".stop"))
      return 2;
    Sleep(0);
  }
  while (GetTickCount64() < give_up) {
    if (attack_once(attack, path, other) == 0)
      return 0;
    if (exists(path + L".stop"))
      return 1;
    Sleep(0);
  }
  return 1;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr)
    return 100;
  std::vector<std::wstring> words(arguments + 1, arguments + count);
  LocalFree(arguments);
  if (words.empty())
    return zefora::testing_support::write_setup_marker("impostor");
  if (words.size() == 4 && words[0] == L"once")
    return static_cast<int>(attack_once(words[1], words[2], words[3]));
  if (words.size() == 3 && words[0] == L"when-held")
    return signal_when_held(words[1], words[2]);
  if (words.size() == 4 && words[0] == L"move-when-held")
    return move_when_held(words[1], words[2], words[3]);
  if (words.size() == 5 && words[0] == L"race")
    return race(words[1], words[2], std::stoull(words[3]), words[4]);
  return 101;
}
