/*
 * Replays a TransportScript through session, connection and request objects and logs each call
 * before deciding its outcome, so failed calls are logged too. All of them refer to one
 * ScriptedTransport, which must outlive them; only the request has state of its own, its place in
 * the script's blocks. A step the script marks as failing goes through fail(), which returns the
 * script's code or throws.
 */
#include "support/fake_transport.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace zefora::test {

namespace {

class ScriptedRequest : public HttpsRequest {
 public:
  explicit ScriptedRequest(ScriptedTransport& transport) : transport_(transport) {}
  // Logging in the destructors lets a test check that request, connection and session are closed,
  // and in what order.
  ~ScriptedRequest() override { transport_.log("close request"); }

  std::expected<void, WindowsCode> send() override { return step("send", TransportStep::kSend); }

  std::expected<void, WindowsCode> receive_response() override {
    return step("receive_response", TransportStep::kReceive);
  }

  std::optional<std::uint64_t> query_number(HeaderNumber which) override {
    if (which == HeaderNumber::kStatusCode) {
      transport_.log("query status_code");
      return transport_.script().status_code;
    }
    transport_.log("query content_length");
    return transport_.script().content_length;
  }

  // Gives one scripted block per call, then fails if reads are to fail, then repeats the last
  // block if endless, then gives 0. Blocks A and B with endless set read as A, B, B, B and so on.
  std::expected<std::size_t, WindowsCode> read(std::span<std::uint8_t> block) override {
    transport_.log("read " + std::to_string(block.size()));
    const TransportScript& script = transport_.script();
    const std::vector<std::uint8_t>* source = nullptr;
    if (next_ < script.blocks.size())
      source = &script.blocks[next_++];
    else if (transport_.fails_at(TransportStep::kRead))
      return transport_.fail();
    else if (script.endless && !script.blocks.empty())
      source = &script.blocks.back();
    else
      return 0;
    // A scripted block longer than the caller's is cut and its rest is lost, since next_ has moved
    // on: 10 bytes read into 4 give 4, and the other 6 never arrive.
    const std::size_t count = std::min(source->size(), block.size());
    if (count > 0)
      std::memcpy(block.data(), source->data(), count);
    // Overwrites the unused rest, so a caller that looks past the returned count finds 0xEE there.
    if (script.scribbles)
      std::fill(block.begin() + static_cast<std::ptrdiff_t>(count), block.end(), 0xEE);
    return count;
  }

 private:
  std::expected<void, WindowsCode> step(const char* name, TransportStep which) {
    transport_.log(name);
    if (transport_.fails_at(which))
      return transport_.fail();
    return {};
  }

  ScriptedTransport& transport_;
  // Starts at 0 for each request, so a new request replays the blocks from the first.
  std::size_t next_ = 0;
};

class ScriptedConnection : public HttpsConnection {
 public:
  explicit ScriptedConnection(ScriptedTransport& transport) : transport_(transport) {}
  ~ScriptedConnection() override { transport_.log("close connection"); }

  std::expected<std::unique_ptr<HttpsRequest>, WindowsCode> open_request(
      std::string_view path) override {
    transport_.log("open_request " + std::string(path));
    if (transport_.fails_at(TransportStep::kOpenRequest))
      return transport_.fail();
    return std::make_unique<ScriptedRequest>(transport_);
  }

 private:
  ScriptedTransport& transport_;
};

class ScriptedSession : public HttpsSession {
 public:
  explicit ScriptedSession(ScriptedTransport& transport) : transport_(transport) {}
  ~ScriptedSession() override { transport_.log("close session"); }

  bool set_timeouts(const TransferTimeouts& t) override {
    transport_.log("set_timeouts " + std::to_string(t.resolve_ms) + " " +
                   std::to_string(t.connect_ms) + " " + std::to_string(t.send_ms) + " " +
                   std::to_string(t.receive_ms));
    // The script decides whether the timeouts count as accepted; the values are only logged.
    return transport_.script().timeouts_accepted;
  }

  std::expected<std::unique_ptr<HttpsConnection>, WindowsCode> connect(
      std::string_view host, std::uint16_t port) override {
    transport_.log("connect " + std::string(host) + " " + std::to_string(port));
    if (transport_.fails_at(TransportStep::kConnect))
      return transport_.fail();
    return std::make_unique<ScriptedConnection>(transport_);
  }

 private:
  ScriptedTransport& transport_;
};

}  // namespace

std::expected<std::unique_ptr<HttpsSession>, WindowsCode> ScriptedTransport::open_session(
    std::string_view agent) {
  log("open_session " + std::string(agent));
  if (fails_at(TransportStep::kOpenSession))
    return fail();
  return std::make_unique<ScriptedSession>(*this);
}

// The bare std::unexpected converts to the std::expected of any step, whatever its value type, so
// one function serves them all.
std::unexpected<WindowsCode> ScriptedTransport::fail() const {
  // Makes the chosen step run out of memory: the caller gets an exception in place of an error
  // code.
  if (script_.exhausted)
    throw std::bad_alloc();
  return std::unexpected(script_.fail_code);
}

}  // namespace zefora::test
