/*
 * Appends body bytes through read(), using spare capacity or else a temporary block.
 */
#include "http/https_transport.hpp"

#include <algorithm>

namespace zefora {

std::expected<std::size_t, WindowsCode> HttpsRequest::read_into(std::vector<std::uint8_t>& body,
                                                                std::size_t most) {
  const std::size_t before = body.size();
  if (body.capacity() - before >= most) {
    body.resize(before + most);
    const auto count = read(std::span(body).subspan(before, most));
    const std::size_t taken = count ? std::min(*count, most) : 0;
    // Drops the zeroed tail that read() left unfilled; on failure taken is 0, which restores the
    // old length.
    body.resize(before + taken);
    if (!count)
      return count;
    return taken;
  }
  std::vector<std::uint8_t> block(most);
  const auto count = read(block);
  if (!count)
    return count;
  // A count above most would run the insert past the block's end.
  const std::size_t taken = std::min(*count, most);
  body.insert(body.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(taken));
  return taken;
}

}  // namespace zefora
