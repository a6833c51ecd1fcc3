#pragma once

#include <optional>

#include "http/https_transport.hpp"

namespace zefora {

// The Windows codes that the libcurl layer reports, each the one WinHTTP
// gives for the same cause; kNotEnoughMemory, which the transfer reports as
// well, stands beside the transfer's interface.
namespace windows_code {
inline constexpr WindowsCode kTimeout = 12002;          // ERROR_WINHTTP_TIMEOUT
inline constexpr WindowsCode kInternalError = 12004;    // ERROR_WINHTTP_INTERNAL_ERROR
inline constexpr WindowsCode kInvalidUrl = 12005;       // ERROR_WINHTTP_INVALID_URL
inline constexpr WindowsCode kNameNotResolved = 12007;  // ERROR_WINHTTP_NAME_NOT_RESOLVED
inline constexpr WindowsCode kCannotConnect = 12029;    // ERROR_WINHTTP_CANNOT_CONNECT
inline constexpr WindowsCode kConnectionError = 12030;  // ERROR_WINHTTP_CONNECTION_ERROR
inline constexpr WindowsCode kInvalidResponse = 12152;  // ERROR_WINHTTP_INVALID_SERVER_RESPONSE
inline constexpr WindowsCode kRedirectFailed = 12156;   // ERROR_WINHTTP_REDIRECT_FAILED
inline constexpr WindowsCode kSecureFailure = 12175;    // ERROR_WINHTTP_SECURE_FAILURE
}  // namespace windows_code

// The step of a transfer in which libcurl reported a failure.
enum class CurlPhase { kSend, kReceive, kRead };

// The WinHTTP code for the libcurl result `curl_code` (a CURLcode) seen in
// `phase`: a time-out, say, is reported in the step that waited, as WinHTTP
// does. Nothing when that result is no failure there (a body cut short while
// reading); a result the table does not know is WinHTTP's internal error.
std::optional<WindowsCode> windows_code_for(int curl_code, CurlPhase phase);

}  // namespace zefora
