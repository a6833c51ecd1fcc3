// The Windows tests run under more than one Wine (tests/wines.cmake), and a
// run under the wrong one would pass all the same wherever the two agree:
// each run checks that the Wine it runs under is the one its fixture names
// (ZEFORA_WINE, through the emulator tools/testing/wine-run.sh).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(TestWine, IsTheOneTheRunNames) {
  using WineGetVersion = const char*(__cdecl*)();
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  ASSERT_NE(ntdll, nullptr);
  const auto get_version = reinterpret_cast<WineGetVersion>(
      reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "wine_get_version")));
  if (get_version == nullptr)
    GTEST_SKIP() << "not under Wine";
  const char* asked = std::getenv("ZEFORA_WINE");
  ASSERT_NE(asked, nullptr) << "ZEFORA_WINE is not set: run the test through ctest";
  const std::string version = get_version();
  EXPECT_EQ(version.substr(0, version.find('.')), asked) << "Wine " << version;
}

}  // namespace
