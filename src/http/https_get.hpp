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

// A transfer that ran to its end, whatever the status.
struct HttpsResponse {
  std::uint32_t status_code = 0;  // 0 when no status was readable
  std::vector<std::uint8_t> body;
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

// One complete GET of `url` through `transport`: parse the address, open
// session, connection and request, send, receive, read status and length,
// read the body block by block, close everything. Gives the response with any
// status, or the failure text of the first step that failed; every handle is
// closed when it returns. `observer` and `on_block` may be empty. Memory running out anywhere
// in it, the observer included, ends it with
// interrupted_download_text(windows_code::kNotEnoughMemory) once all it held is released:
// std::bad_alloc never leaves it.
Outcome<HttpsResponse> https_get(HttpsTransport& transport, std::string_view url,
                                 const ProgressObserver& observer,
                                 const BlockObserver& on_block = {});

}  // namespace zefora
