#include "http/https_get.hpp"

#include <algorithm>
#include <new>

#include "common/text_template.hpp"
#include "http/https_address.hpp"

namespace zefora {

namespace {

std::unexpected<FailureText> fail_with_code(std::string_view text, WindowsCode code) {
  return fail(with_windows_code(text, code));
}

// Past the advance reservation, a body that the announced length still covers
// grows straight to that length before the next read, so a large setup file
// is moved once instead of at every doubling (which would also hold two
// copies at the largest step). Without room for it the vector's own growth
// goes on.
void grow_towards_total(std::vector<std::uint8_t>& body, std::size_t adding, std::uint64_t total) {
  const std::size_t needed = body.size() + adding;
  if (needed <= body.capacity() || total < needed || total > body.max_size())
    return;
  try {
    body.reserve(static_cast<std::size_t>(total));
  } catch (const std::bad_alloc&) {
  }
}

// Hands `on_block` what the last read appended to `body`, which held
// `before` bytes until then. The span is taken from the body itself, not from
// the read's count, so that the blocks handed over add up to the body.
void report_block(const std::vector<std::uint8_t>& body, std::size_t before,
                  const BlockObserver& on_block) {
  if (on_block && body.size() > before)
    on_block(std::span(body).subspan(before));
}

// Status and length, then the body block by block. Runs while the request is
// open; the caller's objects close the handles whatever this returns.
Outcome<HttpsResponse> read_response(HttpsRequest& request, const ProgressObserver& observer,
                                     const BlockObserver& on_block) {
  HttpsResponse response;
  response.status_code = request.query_number(HeaderNumber::kStatusCode).value_or(0);
  const std::uint64_t total = request.query_number(HeaderNumber::kContentLength).value_or(0);

  response.body.reserve(
      static_cast<std::size_t>(std::min<std::uint64_t>(total, kLargestAdvanceReservation)));
  for (;;) {
    grow_towards_total(response.body, kReadBlockSize, total);
    const std::size_t before = response.body.size();
    const auto count = request.read_into(response.body, kReadBlockSize);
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
                               const ProgressObserver& observer, const BlockObserver& on_block) {
  // Declared in opening order, so they close request, connection, session.
  auto session = transport.open_session(kUserAgent);
  if (!session)
    return fail_with_code("Bağlantı oturumu açılamadı", session.error());
  (void)(*session)->set_timeouts(TransferTimeouts{});

  auto connection = (*session)->connect(address.host, address.port);
  if (!connection) {
    return fail_with_code(fill_template("{} adresine bağlanılamadı", {address.host}),
                          connection.error());
  }

  auto request = (*connection)->open_request(address.path);
  if (!request)
    return fail_with_code("İstek oluşturulamadı", request.error());

  if (auto sent = (*request)->send(); !sent) {
    return fail_with_code("İstek gönderilemedi", sent.error());
  }
  if (auto received = (*request)->receive_response(); !received) {
    return fail_with_code("Sunucudan yanıt alınamadı", received.error());
  }
  return read_response(**request, observer, on_block);
}

}  // namespace

std::string with_windows_code(std::string_view text, WindowsCode code) {
  return fill_template("{} (Windows hata kodu {})", {text, decimal(std::uint64_t{code})});
}

std::string interrupted_download_text(WindowsCode code) {
  return with_windows_code("İndirme kesildi", code);
}

Outcome<HttpsResponse> https_get(HttpsTransport& transport, std::string_view url,
                                 const ProgressObserver& observer,
                                 const BlockObserver& on_block) {
  try {
    const Outcome<HttpsAddress> address = parse_https_address(url);
    if (!address)
      return std::unexpected(address.error());
    return run_get(transport, *address, observer, on_block);
  } catch (const std::bad_alloc&) {
    // A body too large for memory, or any allocation on the way, ends the
    // transfer as an interrupted download with the code Windows gives for
    // exhausted memory, not as a crash.
    return fail(interrupted_download_text(windows_code::kNotEnoughMemory));
  }
}

}  // namespace zefora
