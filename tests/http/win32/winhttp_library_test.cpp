// WinHTTP loaded at run time from System32: what the transfer says when the
// library cannot be had, and how long the library stays loaded. Nothing here
// talks to a server (WinHttpConnect and WinHttpOpenRequest only make handles).
#include "http/win32/winhttp_library.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <utility>

#include "http/https_get.hpp"
#include "http/win32/winhttp_transport.hpp"

namespace zefora {
namespace {

bool winhttp_loaded() {
  return GetModuleHandleW(L"winhttp.dll") != nullptr;
}

// A library that cannot be loaded fails the transfer at its first WinHTTP
// step, with the loader's own code, before anything is sent.
TEST(WinHttpLibraryTest, ALibraryThatCannotBeLoadedFailsTheSessionWithItsCode) {
  struct Case {
    const wchar_t* file;
    WindowsCode code;
    const char* text;
  };
  const Case cases[] = {
      // No such file in System32: ERROR_MOD_NOT_FOUND.
      {L"zefora-olmayan-kutuphane.dll", 126, "Bağlantı oturumu açılamadı (Windows hata kodu 126)"},
      // In System32, but without WinHttpOpen: ERROR_PROC_NOT_FOUND.
      {L"kernel32.dll", 127, "Bağlantı oturumu açılamadı (Windows hata kodu 127)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.file);
    auto library = load_winhttp_library(c.file);
    ASSERT_FALSE(library);
    EXPECT_EQ(library.error(), c.code);

    const auto transport = make_winhttp_transport(std::move(library));
    const auto got = https_get(*transport, "https://127.0.0.1:1/surum/latest.json", {});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, c.text);
  }
  EXPECT_FALSE(winhttp_loaded());
}

std::wstring system_folder() {
  wchar_t path[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(path, MAX_PATH);
  return std::wstring(path, length) + L"\\";
}

// The program does not import winhttp.dll; it is loaded while anything made
// through it lives (the transport, a session, a connection, a request), and
// unloaded once the last of them is gone, in whatever order they go. The
// DLLs WinHTTP loads later on its own are loaded with it, from System32.
TEST(WinHttpLibraryTest, StaysLoadedWhileAnythingMadeThroughItLives) {
  ASSERT_FALSE(winhttp_loaded()) << "something imports winhttp.dll";
  for (const wchar_t* dependency : kWinHttpDependencies)
    ASSERT_EQ(GetModuleHandleW(dependency), nullptr) << "something loaded " << dependency;
  auto transport = make_winhttp_transport();
  EXPECT_TRUE(winhttp_loaded());
  for (const wchar_t* dependency : kWinHttpDependencies) {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(GetModuleHandleW(dependency), path, MAX_PATH);
    EXPECT_EQ(_wcsicmp(path, (system_folder() + dependency).c_str()), 0)
        << dependency << " loaded as " << std::wstring(path, length).c_str();
  }

  auto session = transport->open_session(kUserAgent);
  ASSERT_TRUE(session) << "code " << session.error();
  transport.reset();
  EXPECT_TRUE((*session)->set_timeouts(TransferTimeouts{}));

  auto connection = (*session)->connect("127.0.0.1", 1);
  ASSERT_TRUE(connection) << "code " << connection.error();
  session->reset();

  auto request = (*connection)->open_request("/surum/latest.json");
  ASSERT_TRUE(request) << "code " << request.error();
  connection->reset();
  EXPECT_TRUE(winhttp_loaded());

  request->reset();
  EXPECT_FALSE(winhttp_loaded());
}

}  // namespace
}  // namespace zefora
