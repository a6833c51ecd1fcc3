#include "common/win32/win32_handles.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>

#include "support/win32/scratch_folder.hpp"

namespace zefora {
namespace {

using testing_support::ScratchFolder;
using testing_support::wide_path;

bool is_open(HANDLE handle) {
  DWORD flags = 0;
  return GetHandleInformation(handle, &flags) != 0;
}

// The failure's code, captured before the owner closes, is what a caller
// still reads afterwards, also when CloseHandle itself fails.
TEST(FileHandle, ClosesAndKeepsTheLastErrorOfTheFailure) {
  ScratchFolder scratch;
  const std::wstring path = wide_path(scratch / "tutulan.txt");
  const auto open_file = [&] {
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_ALWAYS, 0, nullptr);
  };
  const struct {
    const char* name;
    std::function<HANDLE()> handle;
    bool open_before;
  } cases[] = {
      {"an open file", open_file, true},
      {"a handle closed elsewhere",
       [&] {
         const HANDLE handle = open_file();
         CloseHandle(handle);
         return handle;
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HANDLE handle = c.handle();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    ASSERT_EQ(is_open(handle), c.open_before);
    {
      FileHandle owner(handle);
      ASSERT_EQ(GetFileAttributesW(wide_path(scratch / "yok\\yok.txt").c_str()),
                INVALID_FILE_ATTRIBUTES);
      ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(is_open(handle));
  }
}

}  // namespace
}  // namespace zefora
