#pragma once

// winhttp.dll is not always taken from System32, so the program does not
// import it: it loads it from System32 at run time and calls it through this
// table. The WinHTTP handle owner lives here too, since closing a handle
// needs the table.

// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <expected>
#include <iterator>
#include <memory>

#include "common/win32/win32_handles.hpp"
#include "http/https_transport.hpp"

namespace zefora {

// The DLLs that WinHTTP loads on its first use of TLS and certificates
// (delayed imports, which Wine resolves without the process's default
// directories): loaded from System32 before winhttp.dll, so that WinHTTP
// finds each already loaded instead of searching for it.
inline constexpr const wchar_t* kWinHttpDependencies[] = {L"crypt32.dll", L"secur32.dll",
                                                          L"bcrypt.dll"};

// winhttp.dll and the functions the transfer takes from it. Every pointer is
// set and stays valid while `module` is loaded. The dependencies stay loaded
// until winhttp.dll is unloaded (members go in the opposite order).
struct WinHttpLibrary {
  UniqueModule dependencies[std::size(kWinHttpDependencies)];
  UniqueModule module;
  decltype(&::WinHttpOpen) open = nullptr;
  decltype(&::WinHttpSetTimeouts) set_timeouts = nullptr;
  decltype(&::WinHttpConnect) connect = nullptr;
  decltype(&::WinHttpOpenRequest) open_request = nullptr;
  decltype(&::WinHttpSendRequest) send_request = nullptr;
  decltype(&::WinHttpReceiveResponse) receive_response = nullptr;
  decltype(&::WinHttpQueryHeaders) query_headers = nullptr;
  decltype(&::WinHttpReadData) read_data = nullptr;
  decltype(&::WinHttpCloseHandle) close_handle = nullptr;
};

inline constexpr wchar_t kWinHttpFile[] = L"winhttp.dll";

// Loads the dependencies, then `file_name`, from System32 only and takes
// every function of the table from it. Gives GetLastError() of the
// LoadLibraryExW or GetProcAddress call that failed; nothing stays loaded
// then.
std::expected<std::shared_ptr<const WinHttpLibrary>, WindowsCode> load_winhttp_library(
    const wchar_t* file_name = kWinHttpFile);

// A WinHTTP handle with the library it was made through. Two values are the
// same handle when their HINTERNETs are equal.
struct InternetHandleValue {
  HINTERNET handle = nullptr;
  std::shared_ptr<const WinHttpLibrary> library;

  friend bool operator==(const InternetHandleValue& a, const InternetHandleValue& b) noexcept {
    return a.handle == b.handle;
  }
};

// Closes through the handle's own library, which the owner keeps loaded until
// the handle is closed.
struct InternetHandleTraits {
  using Handle = InternetHandleValue;
  static Handle invalid() noexcept { return {}; }
  static void close(const Handle& value) noexcept {
    keeping_last_error([&value] { value.library->close_handle(value.handle); });
  }
};

using InternetHandle = UniqueHandle<InternetHandleTraits>;

// The owner of `handle`, or an empty owner when `handle` is null (the call
// that should have made it failed). Leaves GetLastError as it was.
inline InternetHandle own_internet_handle(HINTERNET handle,
                                          const std::shared_ptr<const WinHttpLibrary>& library) {
  if (handle == nullptr)
    return InternetHandle();
  return InternetHandle(InternetHandleValue{handle, library});
}

}  // namespace zefora
