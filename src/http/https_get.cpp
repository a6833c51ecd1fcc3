#include "http/https_get.hpp"

#include <algorithm>
#include <bit>
#include <new>
#include <utility>

#include "common/text_template.hpp"
#include "http/https_address.hpp"

namespace zefora {

namespace {

// The overload below only adds the code; it must not hide the general one.
using zefora::fail;

std::unexpected<FailureText> fail(std::string_view text, WindowsCode code) {
  return fail(with_windows_code(text, code));
}

// Past the advance reservation, a body that the announced length still covers
// grows straight to that length before the next read, so a large setup file
// is moved once instead of at every doubling (which would also hold two
// copies at the largest step). Without room for it the body grows by
// doubling (grow_within_limit).
void grow_towards_total(std::vector<std::uint8_t>& body, std::size_t adding, std::uint64_t total) {
  const std::size_t needed = body.size() + adding;
  if (needed <= body.capacity() || total < needed || total > body.max_size())
    return;
  try {
    body.reserve(static_cast<std::size_t>(total));
  } catch (const std::bad_alloc&) {
  }
}

// The announced length alone decides before a byte is read: what would pass
// the limit stops the transfer at once, without its room being reserved.
bool announced_beyond(std::uint64_t total, std::uint64_t limit) {
  return total > limit;
}

// The most the next read may bring: a block, or what is left up to the limit.
std::size_t next_read_size(const std::vector<std::uint8_t>& body, std::uint64_t limit) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlockSize, limit - body.size()));
}

// A body that holds the most it may is complete only if the server sends
// nothing more; one byte is asked for outside the body, so the body never
// grows past the limit to find out.
std::expected<bool, WindowsCode> sends_beyond_limit(HttpsRequest& request) {
  std::uint8_t probe[1] = {};
  const auto count = request.read(probe);
  if (!count)
    return std::unexpected(count.error());
  return *count > 0;
}

// Makes room for `adding` more bytes (see grown_room).
void grow_within_limit(std::vector<std::uint8_t>& body, std::size_t adding, std::uint64_t limit) {
  if (body.size() + adding <= body.capacity())
    return;
  body.reserve(static_cast<std::size_t>(grown_room(body.size(), adding, limit)));
}

// Hands `on_block` what the last read appended to `body`, which held
// `before` bytes until then. The span is taken from the body itself, not from
// the read's count, so that the blocks handed over add up to the body.
void report_block(const std::vector<std::uint8_t>& body, std::size_t before,
                  const BlockObserver& on_block) {
  if (on_block && body.size() > before)
    on_block(std::span(body).subspan(before));
}

// The response of a body longer than the limit: its status, and no byte of
// the body, whose memory is given back here (assigning {} would keep it).
HttpsResponse stopped_at_limit(HttpsResponse response) {
  response.body = std::vector<std::uint8_t>();
  response.body_beyond_limit = true;
  return response;
}

// Status and length, then the body block by block. Runs while the request is
// open; the caller's objects close the handles whatever this returns.
Outcome<HttpsResponse> read_response(HttpsRequest& request, const ProgressObserver& observer,
                                     std::uint64_t limit, const BlockObserver& on_block) {
  HttpsResponse response;
  const std::uint64_t status = request.query_number(HeaderNumber::kStatusCode).value_or(0);
  response.status_code = status <= UINT32_MAX ? static_cast<std::uint32_t>(status) : 0;
  const std::uint64_t total = request.query_number(HeaderNumber::kContentLength).value_or(0);
  if (announced_beyond(total, limit))
    return stopped_at_limit(std::move(response));

  response.body.reserve(
      static_cast<std::size_t>(std::min<std::uint64_t>(total, kLargestAdvanceReservation)));
  // Where the body has no room left, a read goes through this block and the
  // body grows only by what came.
  std::vector<std::uint8_t> block;
  for (;;) {
    const std::size_t most = next_read_size(response.body, limit);
    if (most == 0) {
      const auto beyond = sends_beyond_limit(request);
      if (!beyond)
        return fail(interrupted_download_text(beyond.error()));
      if (*beyond)
        return stopped_at_limit(std::move(response));
      break;
    }
    grow_towards_total(response.body, most, total);
    const std::size_t before = response.body.size();
    std::expected<std::size_t, WindowsCode> count;
    if (response.body.capacity() - response.body.size() >= most) {
      count = request.read_into(response.body, most);
    } else {
      block.resize(kReadBlockSize);
      count = request.read(std::span(block).first(most));
      if (count && *count > 0) {
        const std::size_t taken = std::min(*count, most);
        grow_within_limit(response.body, taken, limit);
        response.body.insert(response.body.end(), block.begin(),
                             block.begin() + static_cast<std::ptrdiff_t>(taken));
        count = taken;
      }
    }
    if (!count)
      return fail(interrupted_download_text(count.error()));
    if (*count == 0)
      break;
    report_block(response.body, before, on_block);
    if (observer)
      observer(response.body.size(), total);
  }
  return response;
}

Outcome<HttpsResponse> run_get(HttpsTransport& transport, const HttpsAddress& address,
                               const ProgressObserver& observer, std::uint64_t limit,
                               const BlockObserver& on_block) {
  // Declared in opening order, so they close request, connection, session.
  auto session = transport.open_session(kUserAgent);
  if (!session)
    return fail("Bağlantı oturumu açılamadı", session.error());
  (void)(*session)->set_timeouts(TransferTimeouts{});

  auto connection = (*session)->connect(address.host, address.port);
  if (!connection)
    return fail(fill_template("{} adresine bağlanılamadı", {address.host}), connection.error());

  auto request = (*connection)->open_request(address.path);
  if (!request)
    return fail("İstek oluşturulamadı", request.error());

  if (auto sent = (*request)->send(); !sent)
    return fail("İstek gönderilemedi", sent.error());
  if (auto received = (*request)->receive_response(); !received)
    return fail("Sunucudan yanıt alınamadı", received.error());
  return read_response(**request, observer, limit, on_block);
}

}  // namespace

std::string with_windows_code(std::string_view text, WindowsCode code) {
  return fill_template("{} (Windows hata kodu {})", {text, decimal(std::uint64_t{code})});
}

std::string interrupted_download_text(WindowsCode code) {
  return with_windows_code("İndirme kesildi", code);
}

std::uint64_t grown_room(std::uint64_t size, std::uint64_t adding, std::uint64_t limit) {
  const std::uint64_t doubled = std::max(size + adding, 2 * size);
  return std::min(std::bit_ceil(doubled), limit);
}

std::string out_of_memory_text() {
  return interrupted_download_text(windows_code::kNotEnoughMemory);
}

Outcome<HttpsResponse> https_get(HttpsTransport& transport, std::string_view url,
                                 const ProgressObserver& observer, std::uint64_t body_limit,
                                 const BlockObserver& on_block) {
  try {
    const Outcome<HttpsAddress> address = parse_https_address(url);
    if (!address)
      return std::unexpected(address.error());
    return run_get(transport, *address, observer, body_limit, on_block);
  } catch (const std::bad_alloc&) {
    // A body too large for memory, or any allocation on the way, ends the
    // transfer as an interrupted download with the code Windows gives for
    // exhausted memory, not as a crash.
    return fail(out_of_memory_text());
  }
}

}  // namespace zefora
