#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "http/https_transport.hpp"

namespace zefora {

// What the release tool saw of the last transfer, beyond its failure text:
// the status the server answered with and the Windows code of the step that
// failed, so that the reason can be told in English.
struct TransferSeen {
  std::optional<std::uint32_t> status_code;  // nothing: no status was read
  std::optional<WindowsCode> failed_code;    // nothing: no step failed

  void clear() { *this = {}; }
};

// `inner` with every step passed through unchanged and its outcome noted in
// `seen`, which must outlive the transport and the objects it makes.
std::unique_ptr<HttpsTransport> observed_transport(std::unique_ptr<HttpsTransport> inner,
                                                   TransferSeen& seen);

}  // namespace zefora
