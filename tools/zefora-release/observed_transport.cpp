#include "zefora-release/observed_transport.hpp"

#include <utility>

namespace zefora {

namespace {

// Notes the code of a failed step and hands the outcome on.
template <typename T>
std::expected<T, WindowsCode> noted(TransferSeen& seen, std::expected<T, WindowsCode> outcome) {
  if (!outcome)
    seen.failed_code = outcome.error();
  return outcome;
}

// What every observing wrapper holds: the object it passes the steps to and
// where it notes their outcomes.
template <typename Interface>
class Observed : public Interface {
 public:
  Observed(std::unique_ptr<Interface> inner, TransferSeen& seen)
      : inner_(std::move(inner)), seen_(seen) {}

 protected:
  std::unique_ptr<Interface> inner_;
  TransferSeen& seen_;
};

// The outcome of a step that makes the next object of a transfer, noted,
// with the object made wrapped in `Wrapper` so that its own steps are noted
// too.
template <typename Wrapper, typename Made>
std::expected<std::unique_ptr<Made>, WindowsCode> observed(
    TransferSeen& seen, std::expected<std::unique_ptr<Made>, WindowsCode> made) {
  auto outcome = noted(seen, std::move(made));
  if (!outcome)
    return std::unexpected(outcome.error());
  return std::make_unique<Wrapper>(std::move(*outcome), seen);
}

class ObservedRequest final : public Observed<HttpsRequest> {
 public:
  using Observed::Observed;

  std::expected<void, WindowsCode> send() override { return noted(seen_, inner_->send()); }
  std::expected<void, WindowsCode> receive_response() override {
    return noted(seen_, inner_->receive_response());
  }
  std::optional<std::uint64_t> query_number(HeaderNumber which) override {
    const auto number = inner_->query_number(which);
    if (which == HeaderNumber::kStatusCode && number)
      seen_.status_code = static_cast<std::uint32_t>(*number);
    return number;
  }
  std::expected<std::size_t, WindowsCode> read(std::span<std::uint8_t> block) override {
    return noted(seen_, inner_->read(block));
  }
  std::expected<std::size_t, WindowsCode> read_into(std::vector<std::uint8_t>& body,
                                                    std::size_t most) override {
    return noted(seen_, inner_->read_into(body, most));
  }
};

class ObservedConnection final : public Observed<HttpsConnection> {
 public:
  using Observed::Observed;

  std::expected<std::unique_ptr<HttpsRequest>, WindowsCode> open_request(
      std::string_view path) override {
    return observed<ObservedRequest>(seen_, inner_->open_request(path));
  }
};

class ObservedSession final : public Observed<HttpsSession> {
 public:
  using Observed::Observed;

  bool set_timeouts(const TransferTimeouts& timeouts) override {
    return inner_->set_timeouts(timeouts);
  }
  std::expected<std::unique_ptr<HttpsConnection>, WindowsCode> connect(
      std::string_view host, std::uint16_t port) override {
    return observed<ObservedConnection>(seen_, inner_->connect(host, port));
  }
};

class ObservedTransport final : public Observed<HttpsTransport> {
 public:
  using Observed::Observed;

  std::expected<std::unique_ptr<HttpsSession>, WindowsCode> open_session(
      std::string_view agent) override {
    return observed<ObservedSession>(seen_, inner_->open_session(agent));
  }
};

}  // namespace

std::unique_ptr<HttpsTransport> observed_transport(std::unique_ptr<HttpsTransport> inner,
                                                   TransferSeen& seen) {
  return std::make_unique<ObservedTransport>(std::move(inner), seen);
}

}  // namespace zefora
