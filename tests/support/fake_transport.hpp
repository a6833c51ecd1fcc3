#pragma once

// A scripted HttpsTransport: plain objects that write every call, and every
// close, into one list in the order they happen, serve chosen body blocks and
// fail a chosen step with a chosen Windows code or by running out of memory.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/https_transport.hpp"

namespace zefora::test {

enum class TransportStep { kOpenSession, kConnect, kOpenRequest, kSend, kReceive, kRead };

struct TransportScript {
  std::optional<TransportStep> fail_step;  // nothing: every step succeeds
  WindowsCode fail_code = 0;
  bool exhausted = false;                          // the failing step throws std::bad_alloc instead
  bool timeouts_accepted = true;                   // what set_timeouts answers
  std::optional<std::uint32_t> status_code = 200;  // nothing: the query fails
  std::optional<std::uint64_t> content_length;     // nothing: the query fails
  // Served one per read, each cut to the block the caller gives. With
  // fail_step kRead, the read after the last block fails; otherwise it gives 0,
  // unless `endless` makes the last block repeat for ever.
  std::vector<std::vector<std::uint8_t>> blocks;
  bool endless = false;
  // Each read also writes 0xEE over the rest of its block, past the bytes it
  // gives, as a platform's read is free to.
  bool scribbles = false;
};

// The calls are logged as
//   "open_session {agent}", "set_timeouts {resolve} {connect} {send} {receive}",
//   "connect {host} {port}", "open_request {path}", "send", "receive_response",
//   "query status_code", "query content_length", "read {block size}",
//   "close request", "close connection", "close session".
// A failing step is logged too; an object that was never made is never closed.
// The transport must outlive everything it opened.
class ScriptedTransport : public HttpsTransport {
 public:
  explicit ScriptedTransport(TransportScript script) : script_(std::move(script)) {}

  std::expected<std::unique_ptr<HttpsSession>, WindowsCode> open_session(
      std::string_view agent) override;

  const std::vector<std::string>& calls() const { return calls_; }

  // Used by the objects the transport hands out.
  void log(std::string call) { calls_.push_back(std::move(call)); }
  const TransportScript& script() const { return script_; }
  bool fails_at(TransportStep step) const { return script_.fail_step == step; }
  // What the failing step gives: the scripted code, or std::bad_alloc thrown.
  std::unexpected<WindowsCode> fail() const;

 private:
  TransportScript script_;
  std::vector<std::string> calls_;
};

}  // namespace zefora::test
