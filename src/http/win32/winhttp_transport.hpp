#pragma once

#include <memory>

#include "http/https_transport.hpp"

namespace zefora {

// The HTTPS steps over WinHTTP in synchronous mode. Each object owns its
// WinHTTP handle and closes it when destroyed; a failing step gives
// GetLastError() as read right after the failing call.
std::unique_ptr<HttpsTransport> make_winhttp_transport();

}  // namespace zefora
