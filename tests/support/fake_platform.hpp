#pragma once

// Hand-written stand-ins for the platform services that the setup sequence
// reaches. Each records what it was asked to do in one shared EventLog, so a
// test can check the order of calls across services, and each can be told to
// fail a chosen call with a chosen code.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/https_transport.hpp"
#include "setup/launch.hpp"
#include "setup/setup_sequence.hpp"
#include "setup/staging.hpp"
#include "ui/user_interface.hpp"

namespace zefora::fakes {

struct EventLog {
  std::vector<std::string> events;
  void add(std::string event) { events.push_back(std::move(event)); }
};

// Logs "open", "status {text} @{position}", "close", "error {text}",
// "info {text}". Every status is also kept in `statuses`.
class FakeUserInterface : public UserInterface {
 public:
  struct Status {
    std::string text;
    std::uint32_t position = 0;
    friend bool operator==(const Status&, const Status&) = default;
  };

  FakeUserInterface(EventLog& log, ProcessEnd& process) : log_(log), process_(process) {}

  std::unique_ptr<ProgressWindow> open_progress_window() override;
  void close_progress_window(std::unique_ptr<ProgressWindow> window) override;
  void show_error_notice(std::string_view text) override;
  void show_info_notice(std::string_view text) override;

  // When false, set_status is kept in `statuses` only, so a long download
  // does not flood the log.
  bool log_statuses = true;
  std::vector<Status> statuses;

  // The drain at which the user asks to close the window, counted from 0 for
  // the one that ends open_progress_window (then one per set_status); the
  // drain then asks the process end for exit code 0, as a real one does.
  std::optional<std::size_t> close_request_at_drain;

  // One drain of the window's queue of user events.
  void drain();

 private:
  EventLog& log_;
  ProcessEnd& process_;
  std::size_t drains_ = 0;
};

// One scripted answer of the fake transport.
struct ScriptedResponse {
  enum class FailAt { kNothing, kSession, kConnect, kOpenRequest, kSend, kReceive, kRead };

  std::optional<std::uint32_t> status_code = 200;  // nothing: the query fails
  std::optional<std::uint64_t> content_length;     // nothing: none announced
  std::vector<std::uint8_t> body;
  // Largest count of each successive read (still at most the block given);
  // when used up, reads give whatever fits the block.
  std::deque<std::size_t> read_sizes;
  // Each read also writes 0xEE over the rest of its block, past the bytes it
  // gives, as a platform's read is free to.
  bool scribbles = false;
  FailAt fail_at = FailAt::kNothing;
  std::size_t fail_read_after = 0;  // for kRead: bytes delivered before the failing read
  WindowsCode code = 0;
};

// Each transfer (one session) takes the next scripted answer; with none left
// the session cannot be opened (12007). Logs "get {host}:{port}{path}" when a
// request is opened.
class FakeTransport : public HttpsTransport {
 public:
  explicit FakeTransport(EventLog& log) : log_(log) {}

  std::expected<std::unique_ptr<HttpsSession>, WindowsCode> open_session(
      std::string_view agent) override;

  std::deque<ScriptedResponse> transfers;
  std::string last_agent;

  EventLog& log() { return log_; }

 private:
  EventLog& log_;
};

// Staging in memory. Logs "open {path}" for each file opened for writing,
// "hold {path}" for each hold asked for and "release {path}" when a hold is
// destroyed.
class FakeStagingFileSystem : public StagingFileSystem {
 public:
  explicit FakeStagingFileSystem(EventLog& log) : log_(log) {}

  std::expected<std::string, SystemError> temporary_directory() override;
  char separator() const override { return '/'; }
  std::expected<std::unique_ptr<StagingFolder>, SystemError> open_folder(
      const std::string& path) override;

  std::string temporary = "/tmp/";
  std::optional<SystemError> temporary_failure;
  std::optional<SystemError> folder_failure;
  std::optional<SystemError> open_failure;
  std::optional<SystemError> flush_failure;
  std::optional<SystemError> hold_failure;
  bool hold_replaced = false;  // the hold finds another file under the name
  // The folder's own path, when it is not the path it was opened by (a long
  // form of a short name, say).
  std::optional<std::string> folder_own_path;
  // The path the hold names the file by, when it is not the one written.
  std::optional<std::string> held_path;
  // Done to the file's bytes between the writing and the hold, as another
  // program could.
  std::function<void(std::vector<std::uint8_t>&)> change_before_hold;
  std::size_t largest_write = 1u << 30;
  // Results for successive write calls; a kWritten entry writes that many of
  // the bytes given. When used up, every call writes everything it is given.
  std::deque<WriteResult> write_script;
  // Results for successive read calls of a hold, in the same way.
  std::deque<ReadResult> read_script;

  std::vector<std::string> created_folders;
  std::vector<std::string> removed;
  std::map<std::string, std::vector<std::uint8_t>> files;
  std::vector<std::size_t> write_calls;  // the count each write call was given
  int open_files = 0;                    // files open for writing and not yet closed
  int open_folders = 0;                  // folders opened and not yet closed
  int held_files = 0;                    // holds not yet destroyed

  EventLog& log() { return log_; }

 private:
  EventLog& log_;
};

// Logs "launch {path}" and answers with `result`; `hold_alive` says whether
// the staged setup came with its hold.
class FakeLauncher : public SetupLauncher {
 public:
  explicit FakeLauncher(EventLog& log) : log_(log) {}
  std::int64_t launch(const StagedSetup& setup) override;

  std::int64_t result = 42;
  std::optional<bool> hold_alive;

 private:
  EventLog& log_;
};

// What FakeProcessEnd throws: the process has ended with `exit_code`.
struct ProcessEnded {
  int exit_code;
};

// Logs "exit {code}", then throws ProcessEnded, so that, as on a real
// platform, nothing after the call runs; the test catches it where the
// process would have ended.
class FakeProcessEnd : public ProcessEnd {
 public:
  explicit FakeProcessEnd(EventLog& log) : log_(log) {}
  [[noreturn]] void end_process(int exit_code) override;

 private:
  EventLog& log_;
};

// Logs "exit {code}" and comes back, as no real platform does, so that the
// run's own return is seen.
class ReturningProcessEnd : public ProcessEnd {
 public:
  explicit ReturningProcessEnd(EventLog& log) : log_(log) {}
  void end_process(int exit_code) override;

 private:
  EventLog& log_;
};

// All fakes wired together around one log.
struct FakePlatform {
  EventLog log;
  FakeProcessEnd process{log};
  FakeUserInterface ui{log, process};
  FakeTransport transport{log};
  FakeStagingFileSystem files{log};
  FakeLauncher launcher{log};

  SetupPlatform platform() { return SetupPlatform{ui, transport, files, launcher, process}; }
};

}  // namespace zefora::fakes
