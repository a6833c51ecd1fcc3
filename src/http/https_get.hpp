#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/failure_text.hpp"
#include "http/https_transport.hpp"

namespace zefora {

// A transfer that ran to its end, whatever the status, or that a body longer
// than its limit stopped: then it still gives the status it read, so that the
// caller judges the status first.
struct HttpsResponse {
  std::uint32_t status_code = 0;   // 0 when no status was readable
  std::vector<std::uint8_t> body;  // empty when body_beyond_limit
  // The body, announced or sent, was longer than the transfer's limit; what
  // came of it is dropped.
  bool body_beyond_limit = false;
};

// The complete user text of a failed transfer.
using TransferError = FailureText;

// Called after every non-empty block with the body length so far and the
// announced total (0 when none was announced).
using ProgressObserver = std::function<void(std::uint64_t received, std::uint64_t total)>;

// Called after every non-empty block, before the progress observer, with the
// bytes the block appended as they lie in the body. Since a read only
// appends (HttpsRequest::read_into), what it is handed, block after block, is
// exactly the body the transfer returns.
using BlockObserver = std::function<void(std::span<const std::uint8_t> appended)>;

inline constexpr std::string_view kUserAgent = "ZEFORA-Kurulum/1.0.0";
inline constexpr std::size_t kReadBlockSize = 65536;
inline constexpr std::size_t kLargestAdvanceReservation = 67108864;

// The most body bytes a transfer keeps: a real release manifest is under
// 4 KiB, and a setup file above 2 GiB is refused by the release tool, so a
// longer body, announced or sent, is a hostile or broken server's.
inline constexpr std::uint64_t kManifestBodyLimit = 8u * 1024 * 1024;
inline constexpr std::uint64_t kSetupBodyLimit = 2147483648u;

// "{text} (Windows hata kodu {code})".
std::string with_windows_code(std::string_view text, WindowsCode code);

// "İndirme kesildi (Windows hata kodu {code})": the body could not be read to
// its end.
std::string interrupted_download_text(WindowsCode code);

// interrupted_download_text(windows_code::kNotEnoughMemory).
std::string out_of_memory_text();

// The room that a body of `size` bytes, with no room for `adding` more, grows
// to: twice its size rounded up to a power of two, and at most `limit`. So a
// body that is not announced grows through powers of two, and its last move
// (into room of the limit itself, when that is a power of two) copies at most
// half the limit: it never holds more than the limit at once. A body reserved
// to its announced length that then gets more is moved once, into the limit.
std::uint64_t grown_room(std::uint64_t size, std::uint64_t adding, std::uint64_t limit);

// One complete GET of `url` through `transport`: parse the address, open
// session, connection and request, send, receive, read status and length,
// read the body block by block, close everything. Gives the response with any
// status, or the failure text of the first step that failed; every handle is
// closed when it returns. `observer` and `on_block` may be empty. A body
// longer than `body_limit`, whether its announced length says so (then
// nothing is read) or the bytes that come do, stops it before more than
// `body_limit` bytes are held: the response then has its status, no body and
// body_beyond_limit set, and the caller words the refusal. Memory running out
// anywhere in it, the observers included, ends it with out_of_memory_text()
// once all it held is released: std::bad_alloc never leaves it.
Outcome<HttpsResponse> https_get(HttpsTransport& transport, std::string_view url,
                                 const ProgressObserver& observer,
                                 std::uint64_t body_limit = kSetupBodyLimit,
                                 const BlockObserver& on_block = {});

}  // namespace zefora
