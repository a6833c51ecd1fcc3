#include "http/win32/winhttp_transport.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "common/wide_text.hpp"
#include "http/content_length.hpp"

namespace zefora {

namespace {

std::unexpected<WindowsCode> fail_with_last_error() {
  return std::unexpected(static_cast<WindowsCode>(GetLastError()));
}

class WinHttpRequest final : public HttpsRequest {
 public:
  explicit WinHttpRequest(InternetHandle request) : request_(std::move(request)) {}

  std::expected<void, WindowsCode> send() override {
    const InternetHandleValue request = request_.get();
    if (!request.library->send_request(request.handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                       WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
      return fail_with_last_error();
    return {};
  }

  std::expected<void, WindowsCode> receive_response() override {
    const InternetHandleValue request = request_.get();
    if (!request.library->receive_response(request.handle, nullptr))
      return fail_with_last_error();
    return {};
  }

  std::optional<std::uint64_t> query_number(HeaderNumber which) override {
    if (which == HeaderNumber::kContentLength)
      return query_length();
    return query<DWORD>(WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER);
  }

  std::expected<std::size_t, WindowsCode> read(std::span<std::uint8_t> block) override {
    const DWORD wanted =
        static_cast<DWORD>(std::min<std::size_t>(block.size(), std::numeric_limits<DWORD>::max()));
    DWORD count = 0;
    const InternetHandleValue request = request_.get();
    if (!request.library->read_data(request.handle, block.data(), wanted, &count))
      return fail_with_last_error();
    return std::min<std::size_t>(count, block.size());
  }

  // Reads into a block of its own, made at the first read and reused for
  // every later one, and appends what came. Reading into the body's room
  // would first zero-fill it (a vector grows only by value-initialised
  // bytes), and WinHTTP often gives much less than it is asked for, so the
  // same room would be zero-filled again by the next read.
  std::expected<std::size_t, WindowsCode> read_into(std::vector<std::uint8_t>& body,
                                                    std::size_t most) override {
    if (block_.size() < most)
      block_ = std::vector<std::uint8_t>(most);
    const auto count = read(std::span(block_).first(most));
    if (!count)
      return count;
    body.insert(body.end(), block_.begin(), block_.begin() + static_cast<std::ptrdiff_t>(*count));
    return *count;
  }

 private:
  // A header read as a number of type Number; nothing when the query fails.
  template <typename Number>
  std::optional<std::uint64_t> query(DWORD level) {
    Number value = 0;
    DWORD length = sizeof value;
    // Only exactly TRUE counts: any other non-zero value is not a documented
    // success of this call.
    const InternetHandleValue request = request_.get();
    const BOOL queried =
        request.library->query_headers(request.handle, level, WINHTTP_HEADER_NAME_BY_INDEX, &value,
                                       &length, WINHTTP_NO_HEADER_INDEX);
    if (queried != TRUE)
      return std::nullopt;
    return static_cast<std::uint64_t>(value);
  }

  // The length is read as text and converted here: WINHTTP_QUERY_FLAG_NUMBER
  // gives 32 bits, and not every WinHTTP has the 64-bit form (Wine's gives no
  // number with it), so a length of 4 GiB or more would go unseen.
  std::optional<std::uint64_t> query_length() {
    // Room for the largest number; a longer text is asked for again in room
    // of the size WinHTTP names.
    std::wstring text(24, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
      DWORD length = static_cast<DWORD>(text.size() * sizeof(wchar_t));
      const InternetHandleValue request = request_.get();
      const BOOL queried = request.library->query_headers(
          request.handle, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text.data(),
          &length, WINHTTP_NO_HEADER_INDEX);
      if (queried == TRUE) {
        text.resize(std::min<std::size_t>(length / sizeof(wchar_t), text.size()));
        return content_length_value(std::wstring_view(text));
      }
      if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return std::nullopt;
      text.assign(length / sizeof(wchar_t) + 1, L'\0');
    }
    return std::nullopt;
  }

  InternetHandle request_;
  std::vector<std::uint8_t> block_;
};

class WinHttpConnection final : public HttpsConnection {
 public:
  explicit WinHttpConnection(InternetHandle connection) : connection_(std::move(connection)) {}

  std::expected<std::unique_ptr<HttpsRequest>, WindowsCode> open_request(
      std::string_view path) override {
    const WideText verb = to_wide_text("GET");
    const WideText object = to_wide_text(path);
    const InternetHandleValue connection = connection_.get();
    InternetHandle request = own_internet_handle(
        connection.library->open_request(connection.handle, wide(verb), wide(object), nullptr,
                                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                         WINHTTP_FLAG_SECURE | WINHTTP_FLAG_BYPASS_PROXY_CACHE),
        connection.library);
    if (!request)
      return fail_with_last_error();
    return std::make_unique<WinHttpRequest>(std::move(request));
  }

 private:
  InternetHandle connection_;
};

class WinHttpSession final : public HttpsSession {
 public:
  explicit WinHttpSession(InternetHandle session) : session_(std::move(session)) {}

  bool set_timeouts(const TransferTimeouts& timeouts) override {
    const InternetHandleValue session = session_.get();
    return session.library->set_timeouts(session.handle, timeouts.resolve_ms, timeouts.connect_ms,
                                         timeouts.send_ms, timeouts.receive_ms) == TRUE;
  }

  std::expected<std::unique_ptr<HttpsConnection>, WindowsCode> connect(
      std::string_view host, std::uint16_t port) override {
    const WideText server = to_wide_text(host);
    const InternetHandleValue session = session_.get();
    InternetHandle connection = own_internet_handle(
        session.library->connect(session.handle, wide(server), port, 0), session.library);
    if (!connection)
      return fail_with_last_error();
    return std::make_unique<WinHttpConnection>(std::move(connection));
  }

 private:
  InternetHandle session_;
};

class WinHttpTransport final : public HttpsTransport {
 public:
  explicit WinHttpTransport(
      std::expected<std::shared_ptr<const WinHttpLibrary>, WindowsCode> library)
      : library_(std::move(library)) {}

  std::expected<std::unique_ptr<HttpsSession>, WindowsCode> open_session(
      std::string_view agent) override {
    // Without the library the session cannot be opened, for the reason the
    // loader gave.
    if (!library_)
      return std::unexpected(library_.error());
    const std::shared_ptr<const WinHttpLibrary>& library = *library_;
    const WideText agent_text = to_wide_text(agent);
    InternetHandle session =
        own_internet_handle(library->open(wide(agent_text), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                          WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0),
                            library);
    if (!session)
      return fail_with_last_error();
    return std::make_unique<WinHttpSession>(std::move(session));
  }

 private:
  std::expected<std::shared_ptr<const WinHttpLibrary>, WindowsCode> library_;
};

}  // namespace

std::unique_ptr<HttpsTransport> make_winhttp_transport() {
  return make_winhttp_transport(load_winhttp_library());
}

std::unique_ptr<HttpsTransport> make_winhttp_transport(
    std::expected<std::shared_ptr<const WinHttpLibrary>, WindowsCode> library) {
  return std::make_unique<WinHttpTransport>(std::move(library));
}

}  // namespace zefora
