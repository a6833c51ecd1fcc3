#pragma once

#include <expected>
#include <memory>

#include "http/https_transport.hpp"
#include "http/win32/winhttp_library.hpp"

namespace zefora {

// The HTTPS steps over WinHTTP in synchronous mode; loads winhttp.dll from
// System32 once, here. Each object owns its WinHTTP handle and closes it when
// destroyed; a failing step gives GetLastError() as read right after the
// failing call. When the library could not be loaded, every session fails to
// open with the code the loader gave.
std::unique_ptr<HttpsTransport> make_winhttp_transport();

// The same over `library` as load_winhttp_library gave it.
std::unique_ptr<HttpsTransport> make_winhttp_transport(
    std::expected<std::shared_ptr<const WinHttpLibrary>, WindowsCode> library);

}  // namespace zefora
