// Loading a DLL from System32 and taking its functions, against the real
// loader; and the module owner, which keeps the last error across its close.
#include "common/win32/system_library.hpp"

#include <gtest/gtest.h>
#include <windows.h>

namespace zefora {
namespace {

TEST(SystemLibraryTest, LoadsFromSystem32AndTakesFunctions) {
  auto kernel = load_system_library(L"kernel32.dll");
  ASSERT_TRUE(kernel) << "code " << kernel.error();

  decltype(&::GetCurrentProcessId) current_process = nullptr;
  ASSERT_TRUE(find_function(kernel->get(), "GetCurrentProcessId", current_process));
  EXPECT_EQ(current_process(), GetCurrentProcessId());

  // A missing export leaves the pointer as it was.
  decltype(&::GetCurrentProcessId) untouched = current_process;
  const auto missing = find_function(kernel->get(), "ZeforaOlmayanIslev", untouched);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), DWORD{ERROR_PROC_NOT_FOUND});
  EXPECT_EQ(untouched, current_process);
}

TEST(SystemLibraryTest, ADllThatSystem32DoesNotHoldIsNotFound) {
  const auto missing = load_system_library(L"zefora-olmayan-kutuphane.dll");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), DWORD{ERROR_MOD_NOT_FOUND});
}

// A FreeLibrary that fails (on something that is no module) sets its own
// error; the owner must leave the one captured before in place.
TEST(SystemLibraryTest, ClosingAModuleKeepsTheLastError) {
  alignas(16) static char not_a_module[16];
  UniqueModule module(reinterpret_cast<HMODULE>(not_a_module));
  SetLastError(4321);
  module.reset();
  EXPECT_EQ(GetLastError(), 4321u);
  EXPECT_FALSE(module);
}

}  // namespace
}  // namespace zefora
