#include "http/win32/winhttp_transport.hpp"

// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <limits>

#include "common/wide_text.hpp"
#include "common/win32/win32_handles.hpp"

namespace zefora {

namespace {

std::unexpected<WindowsCode> last_error() {
  return std::unexpected(static_cast<WindowsCode>(GetLastError()));
}

class WinHttpRequest final : public HttpsRequest {
 public:
  explicit WinHttpRequest(InternetHandle request) : request_(std::move(request)) {}

  std::expected<void, WindowsCode> send() override {
    if (!WinHttpSendRequest(request_.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
      return last_error();
    }
    return {};
  }

  std::expected<void, WindowsCode> receive_response() override {
    if (!WinHttpReceiveResponse(request_.get(), nullptr))
      return last_error();
    return {};
  }

  std::optional<std::uint32_t> query_number(HeaderNumber which) override {
    const DWORD level = which == HeaderNumber::kStatusCode ? WINHTTP_QUERY_STATUS_CODE
                                                           : WINHTTP_QUERY_CONTENT_LENGTH;
    DWORD value = 0;
    DWORD length = sizeof value;
    // Only exactly TRUE counts: any other non-zero value is not a documented
    // success of this call.
    const BOOL queried =
        WinHttpQueryHeaders(request_.get(), level | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &value, &length, WINHTTP_NO_HEADER_INDEX);
    if (queried != TRUE)
      return std::nullopt;
    return static_cast<std::uint32_t>(value);
  }

  std::expected<std::size_t, WindowsCode> read(std::span<std::uint8_t> block) override {
    const DWORD wanted =
        static_cast<DWORD>(std::min<std::size_t>(block.size(), std::numeric_limits<DWORD>::max()));
    DWORD count = 0;
    if (!WinHttpReadData(request_.get(), block.data(), wanted, &count))
      return last_error();
    return std::min<std::size_t>(count, block.size());
  }

 private:
  InternetHandle request_;
};

class WinHttpConnection final : public HttpsConnection {
 public:
  explicit WinHttpConnection(InternetHandle connection) : connection_(std::move(connection)) {}

  std::expected<std::unique_ptr<HttpsRequest>, WindowsCode> open_request(
      std::string_view path) override {
    const WideText verb = to_wide_text("GET");
    const WideText object = to_wide_text(path);
    InternetHandle request(WinHttpOpenRequest(
        connection_.get(), wide(verb), wide(object), nullptr, WINHTTP_NO_REFERER,
        WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE | WINHTTP_FLAG_BYPASS_PROXY_CACHE));
    if (!request)
      return last_error();
    return std::make_unique<WinHttpRequest>(std::move(request));
  }

 private:
  InternetHandle connection_;
};

class WinHttpSession final : public HttpsSession {
 public:
  explicit WinHttpSession(InternetHandle session) : session_(std::move(session)) {}

  bool set_timeouts(const TransferTimeouts& timeouts) override {
    return WinHttpSetTimeouts(session_.get(), timeouts.resolve_ms, timeouts.connect_ms,
                              timeouts.send_ms, timeouts.receive_ms) == TRUE;
  }

  std::expected<std::unique_ptr<HttpsConnection>, WindowsCode> connect(
      std::string_view host, std::uint16_t port) override {
    const WideText server = to_wide_text(host);
    InternetHandle connection(WinHttpConnect(session_.get(), wide(server), port, 0));
    if (!connection)
      return last_error();
    return std::make_unique<WinHttpConnection>(std::move(connection));
  }

 private:
  InternetHandle session_;
};

class WinHttpTransport final : public HttpsTransport {
 public:
  std::expected<std::unique_ptr<HttpsSession>, WindowsCode> open_session(
      std::string_view agent) override {
    const WideText agent_text = to_wide_text(agent);
    InternetHandle session(WinHttpOpen(wide(agent_text), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session)
      return last_error();
    return std::make_unique<WinHttpSession>(std::move(session));
  }
};

}  // namespace

std::unique_ptr<HttpsTransport> make_winhttp_transport() {
  return std::make_unique<WinHttpTransport>();
}

}  // namespace zefora
