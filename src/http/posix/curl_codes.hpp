#pragma once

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

// What a libcurl result means in a step, as WinHTTP would take the same cause.
struct CurlMeaning {
  enum class Kind {
    kFailure,    // the step fails with `code`
    kBodyEnded,  // no failure: the body has ended, as WinHTTP's reads end
                 // quietly when the server closes early
  };
  Kind kind = Kind::kFailure;
  WindowsCode code = 0;  // for kFailure

  friend bool operator==(const CurlMeaning&, const CurlMeaning&) = default;
};

// The meaning of the libcurl result `curl_code` (a CURLcode) seen in `phase`:
// a time-out, say, is reported in the step that waited, as WinHTTP does. A
// result the table does not know is a failure with WinHTTP's internal error.
CurlMeaning meaning_of(int curl_code, CurlPhase phase);

}  // namespace zefora
