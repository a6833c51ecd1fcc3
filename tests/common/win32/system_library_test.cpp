// Loading a DLL from System32 and taking its functions, against the real
// loader; the two defences against a DLL beside the program, each on its own;
// and the module owner, which keeps the last error across its close.
#include "common/win32/system_library.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace zefora {
namespace {

// The file name of the DLL that the build puts beside the test program.
constexpr wchar_t kPlantedDll[] = L"" ZEFORA_TEST_PLANTED_DLL;

std::wstring folder_of_this_program() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  const std::wstring program(path, length);
  return program.substr(0, program.find_last_of(L'\\') + 1);
}

std::wstring module_path(HMODULE module) {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  return std::wstring(path, length);
}

// The DLL beside the program is what the process's default search finds by
// its name, until the program's start-up narrows that search.
void expect_plain_load_finds_planted_dll() {
  const std::wstring planted = folder_of_this_program() + kPlantedDll;
  ASSERT_NE(GetFileAttributesW(planted.c_str()), INVALID_FILE_ATTRIBUTES)
      << "the build put no " << ZEFORA_TEST_PLANTED_DLL << " beside the test program";
  const UniqueModule plain(LoadLibraryW(kPlantedDll));
  ASSERT_TRUE(plain) << "the default search did not find the planted DLL: code " << GetLastError();
  EXPECT_EQ(_wcsicmp(module_path(plain.get()).c_str(), planted.c_str()), 0);
}

// The explicit flag alone, with the default directories as a process starts
// with them (the program folder first): the planted DLL is not loaded.
TEST(SystemLibraryTest, RefusesADllBesideTheProgramWithTheDefaultSearch) {
  expect_plain_load_finds_planted_dll();
  const auto loaded = load_system_library(kPlantedDll);
  ASSERT_FALSE(loaded) << "loaded " << module_path(loaded->get()).c_str();
  EXPECT_EQ(loaded.error(), DWORD{ERROR_MOD_NOT_FOUND});
}

// The start-up alone: after it, a load by name without any flag (as a system
// DLL makes on the program's behalf) skips the DLL beside the program. Runs
// after the test above when the whole program runs in one process, since the
// start-up cannot be undone.
TEST(SystemLibraryTest, AfterTheStartUpAPlainLoadSkipsADllBesideTheProgram) {
  expect_plain_load_finds_planted_dll();
  ASSERT_TRUE(search_dlls_in_system32_only());
  const UniqueModule plain(LoadLibraryW(kPlantedDll));
  const DWORD code = GetLastError();
  EXPECT_FALSE(plain) << "loaded " << module_path(plain.get()).c_str();
  EXPECT_EQ(code, DWORD{ERROR_MOD_NOT_FOUND});
}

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
