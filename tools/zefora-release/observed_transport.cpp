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

class ObservedRequest final : public HttpsRequest {
 public:
  ObservedRequest(std::unique_ptr<HttpsRequest> inner, TransferSeen& seen)
      : inner_(std::move(inner)), seen_(seen) {}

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

 private:
  std::unique_ptr<HttpsRequest> inner_;
  TransferSeen& seen_;
};

class ObservedConnection final : public HttpsConnection {
 public:
  ObservedConnection(std::unique_ptr<HttpsConnection> inner, TransferSeen& seen)
      : inner_(std::move(inner)), seen_(seen) {}

  std::expected<std::unique_ptr<HttpsRequest>, WindowsCode> open_request(
      std::string_view path) override {
    auto request = noted(seen_, inner_->open_request(path));
    if (!request)
      return std::unexpected(request.error());
    return std::make_unique<ObservedRequest>(std::move(*request), seen_);
  }

 private:
  std::unique_ptr<HttpsConnection> inner_;
  TransferSeen& seen_;
};

class ObservedSession final : public HttpsSession {
 public:
  ObservedSession(std::unique_ptr<HttpsSession> inner, TransferSeen& seen)
      : inner_(std::move(inner)), seen_(seen) {}

  bool set_timeouts(const TransferTimeouts& timeouts) override {
    return inner_->set_timeouts(timeouts);
  }
  std::expected<std::unique_ptr<HttpsConnection>, WindowsCode> connect(
      std::string_view host, std::uint16_t port) override {
    auto connection = noted(seen_, inner_->connect(host, port));
    if (!connection)
      return std::unexpected(connection.error());
    return std::make_unique<ObservedConnection>(std::move(*connection), seen_);
  }

 private:
  std::unique_ptr<HttpsSession> inner_;
  TransferSeen& seen_;
};

class ObservedTransport final : public HttpsTransport {
 public:
  ObservedTransport(std::unique_ptr<HttpsTransport> inner, TransferSeen& seen)
      : inner_(std::move(inner)), seen_(seen) {}

  std::expected<std::unique_ptr<HttpsSession>, WindowsCode> open_session(
      std::string_view agent) override {
    auto session = noted(seen_, inner_->open_session(agent));
    if (!session)
      return std::unexpected(session.error());
    return std::make_unique<ObservedSession>(std::move(*session), seen_);
  }

 private:
  std::unique_ptr<HttpsTransport> inner_;
  TransferSeen& seen_;
};

}  // namespace

std::unique_ptr<HttpsTransport> observed_transport(std::unique_ptr<HttpsTransport> inner,
                                                   TransferSeen& seen) {
  return std::make_unique<ObservedTransport>(std::move(inner), seen);
}

}  // namespace zefora
