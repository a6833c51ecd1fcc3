#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zefora {

// The platform's HTTPS machinery, cut into the steps that the transfer runs in
// a fixed order (see https_get). Each failing step gives the Windows error code
// of the failure, captured right after the failing call; the POSIX layer
// reports the code that WinHTTP gives for the same cause.
//
// Ownership follows the handles: a session outlives the connections made from
// it and a connection its requests. Destroying an object closes its handle, so
// the transfer closes request, connection and session in this order on every
// path simply by declaring them in the opposite order.
using WindowsCode = std::uint32_t;

namespace windows_code {
// ERROR_NOT_ENOUGH_MEMORY: what a transfer that ran out of memory reports.
inline constexpr WindowsCode kNotEnoughMemory = 8;
}  // namespace windows_code

struct TransferTimeouts {
  int resolve_ms = 15000;
  int connect_ms = 15000;
  int send_ms = 30000;
  int receive_ms = 60000;
};

enum class HeaderNumber { kStatusCode, kContentLength };

class HttpsRequest {
 public:
  virtual ~HttpsRequest() = default;

  virtual std::expected<void, WindowsCode> send() = 0;
  virtual std::expected<void, WindowsCode> receive_response() = 0;

  // A response header as a number; nothing when the query fails. Read as 64
  // bits, so that a length of 4 GiB or more is not cut to its low half; a
  // length announced beyond 64 bits is the largest number.
  virtual std::optional<std::uint64_t> query_number(HeaderNumber which) = 0;

  // Reads at most block.size() body bytes into `block`; 0 means the body is
  // complete.
  virtual std::expected<std::size_t, WindowsCode> read(std::span<std::uint8_t> block) = 0;

  // Appends at most `most` body bytes to `body`; gives how many, 0 when the
  // body is complete. The bytes the body already holds stay as they are. This is the read the
  // transfer uses: the bytes go straight into the body. Through read() by default: into the body's
  // reserved room when `most` bytes fit there, otherwise (the rest of a
  // reservation, or none left) through a block of its own, so that no read
  // grows the body beyond the bytes it brings. Throws std::bad_alloc when
  // the body cannot grow by what came.
  virtual std::expected<std::size_t, WindowsCode> read_into(std::vector<std::uint8_t>& body,
                                                            std::size_t most);
};

class HttpsConnection {
 public:
  virtual ~HttpsConnection() = default;

  // A GET request for `path` over TLS that bypasses proxy caches.
  virtual std::expected<std::unique_ptr<HttpsRequest>, WindowsCode> open_request(
      std::string_view path) = 0;
};

class HttpsSession {
 public:
  virtual ~HttpsSession() = default;

  // The result is ignored by the transfer: a platform that cannot apply the
  // time-outs keeps its own.
  virtual bool set_timeouts(const TransferTimeouts& timeouts) = 0;

  virtual std::expected<std::unique_ptr<HttpsConnection>, WindowsCode> connect(
      std::string_view host, std::uint16_t port) = 0;
};

class HttpsTransport {
 public:
  virtual ~HttpsTransport() = default;

  // A session with automatic proxy settings that sends `agent` as user agent.
  virtual std::expected<std::unique_ptr<HttpsSession>, WindowsCode> open_session(
      std::string_view agent) = 0;
};

}  // namespace zefora
