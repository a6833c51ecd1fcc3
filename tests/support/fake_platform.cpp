#include "support/fake_platform.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/text_template.hpp"

namespace zefora::fakes {

namespace {

class FakeWindow : public ProgressWindow {
 public:
  FakeWindow(FakeUserInterface& ui, EventLog& log) : ui_(ui), log_(log) {}

  void set_status(std::string_view text, std::uint32_t position) override {
    // Recorded before the drain, which may throw, so the status during which the user closed the
    // window is still seen by the test.
    ui_.statuses.push_back({std::string(text), position});
    if (ui_.log_statuses)
      log_.add("status " + std::string(text) + " @" + decimal(std::uint64_t{position}));
    ui_.drain();
  }

 private:
  FakeUserInterface& ui_;
  EventLog& log_;
};

using FailAt = ScriptedResponse::FailAt;

class FakeRequest : public HttpsRequest {
 public:
  explicit FakeRequest(ScriptedResponse response) : response_(std::move(response)) {}

  std::expected<void, WindowsCode> send() override { return step(FailAt::kSend); }
  std::expected<void, WindowsCode> receive_response() override { return step(FailAt::kReceive); }

  std::optional<std::uint64_t> query_number(HeaderNumber which) override {
    if (which == HeaderNumber::kStatusCode)
      return response_.status_code;
    return response_.content_length;
  }

  // Serves the body piece by piece. With a body of 10, read_sizes {6} and blocks of 4, the reads
  // give 4, 2, 4 and then 0: the 6 is split over two reads before it is used up.
  std::expected<std::size_t, WindowsCode> read(std::span<std::uint8_t> block) override {
    const std::size_t left = response_.body.size() - delivered_;
    // With fail_read_after 5 and blocks of 4, the reads give 4, then 1, then the failure. A body
    // shorter than fail_read_after never gets here; its reads end in 0 instead.
    if (response_.fail_at == FailAt::kRead && delivered_ >= response_.fail_read_after)
      return std::unexpected(response_.code);
    std::size_t count = std::min(left, block.size());
    // Stops the delivery exactly at the failing point. The subtraction cannot wrap, because the
    // check above has already returned once delivered_ reaches that point.
    if (response_.fail_at == FailAt::kRead)
      count = std::min(count, response_.fail_read_after - delivered_);
    if (!response_.read_sizes.empty()) {
      const std::size_t wanted = response_.read_sizes.front();
      count = std::min(count, wanted);
      if (wanted > count)
        response_.read_sizes.front() = wanted - count;
      else
        response_.read_sizes.pop_front();
    }
    // An empty body or block may have a null data pointer, which memcpy must not be given even for
    // 0 bytes.
    if (count != 0)
      std::memcpy(block.data(), response_.body.data() + delivered_, count);
    if (response_.scribbles)
      std::fill(block.begin() + static_cast<std::ptrdiff_t>(count), block.end(), 0xEE);
    delivered_ += count;
    return count;
  }

 private:
  std::expected<void, WindowsCode> step(FailAt at) {
    if (response_.fail_at == at)
      return std::unexpected(response_.code);
    return {};
  }

  ScriptedResponse response_;
  std::size_t delivered_ = 0;
};

class FakeConnection : public HttpsConnection {
 public:
  FakeConnection(ScriptedResponse response, EventLog& log, std::string authority)
      : response_(std::move(response)), log_(log), authority_(std::move(authority)) {}

  std::expected<std::unique_ptr<HttpsRequest>, WindowsCode> open_request(
      std::string_view path) override {
    // Logged before the failure check, so a request that could not be opened still shows in the
    // log.
    log_.add("get " + authority_ + std::string(path));
    if (response_.fail_at == FailAt::kOpenRequest)
      return std::unexpected(response_.code);
    // The request gets a copy, so a second request on this connection starts again with the whole
    // body and all read_sizes.
    return std::make_unique<FakeRequest>(response_);
  }

 private:
  ScriptedResponse response_;
  EventLog& log_;
  std::string authority_;
};

class FakeSession : public HttpsSession {
 public:
  FakeSession(ScriptedResponse response, EventLog& log)
      : response_(std::move(response)), log_(log) {}

  bool set_timeouts(const TransferTimeouts&) override { return true; }

  std::expected<std::unique_ptr<HttpsConnection>, WindowsCode> connect(
      std::string_view host, std::uint16_t port) override {
    if (response_.fail_at == FailAt::kConnect)
      return std::unexpected(response_.code);
    // Host "h" and port 443 become "h:443", so a request for "/a" is logged as "get h:443/a".
    return std::make_unique<FakeConnection>(response_, log_,
                                            std::string(host) + ":" + decimal(std::uint64_t{port}));
  }

 private:
  ScriptedResponse response_;
  EventLog& log_;
};

class FakeHold : public SetupFileHold {
 public:
  FakeHold(FakeStagingFileSystem& files, std::string path) : files_(files), path_(std::move(path)) {
    ++files_.held_files;
  }
  ~FakeHold() override {
    --files_.held_files;
    files_.log().add("release " + path_);
  }

  ReadResult read(std::span<std::uint8_t> block) override {
    // Looked up at each read, so a change made to the map entry during the hold shows in later
    // reads.
    const std::vector<std::uint8_t>& content = files_.files[path_];
    ReadResult result{ReadResult::Kind::kRead, block.size(), {}};
    if (!files_.read_script.empty()) {
      result = files_.read_script.front();
      files_.read_script.pop_front();
    }
    if (result.kind == ReadResult::Kind::kRead) {
      // Even a scripted count is cut to the block and to what is left: with 10 bytes, offset 8 and
      // a block of 4 it is 2, and after that 0. Results of another kind leave offset_ alone, so a
      // repeated read goes on from the same place.
      result.count = std::min({result.count, block.size(), content.size() - offset_});
      std::copy_n(content.begin() + static_cast<std::ptrdiff_t>(offset_), result.count,
                  block.begin());
      offset_ += result.count;
    }
    return result;
  }

 private:
  FakeStagingFileSystem& files_;
  std::string path_;
  std::size_t offset_ = 0;
};

class FakeFile : public StagedFile {
 public:
  FakeFile(FakeStagingFileSystem& files, std::string path) : files_(files), path_(std::move(path)) {
    ++files_.open_files;
  }
  ~FakeFile() override { close(); }

  std::size_t largest_write() const override { return files_.largest_write; }

  WriteResult write(std::span<const std::uint8_t> bytes) override {
    // Notes the size asked for, not the size written, so a test can see how the caller splits data
    // and resumes after a short write.
    files_.write_calls.push_back(bytes.size());
    WriteResult result{WriteResult::Kind::kWritten, bytes.size(), {}};
    if (!files_.write_script.empty()) {
      result = files_.write_script.front();
      files_.write_script.pop_front();
    }
    if (result.kind == WriteResult::Kind::kWritten) {
      // A scripted count larger than the call's own is cut down, so the append below stays within
      // `bytes`.
      result.written = std::min(result.written, bytes.size());
      std::vector<std::uint8_t>& content = files_.files[path_];
      content.insert(content.end(), bytes.begin(),
                     bytes.begin() + static_cast<std::ptrdiff_t>(result.written));
    }
    return result;
  }

  std::expected<void, SystemError> flush() override {
    if (files_.flush_failure)
      return std::unexpected(*files_.flush_failure);
    return {};
  }

  HoldResult hold() override {
    files_.log().add("hold " + path_);
    // Writing ends before the outcome is known, so open_files goes down even when the hold fails
    // or finds another file.
    close();
    if (files_.hold_failure)
      return HoldResult{HoldResult::Kind::kFailed, nullptr, *files_.hold_failure, {}};
    if (files_.hold_replaced)
      return HoldResult{HoldResult::Kind::kReplaced, nullptr, {}, {}};
    // Runs only for a hold that succeeds, and before it exists, so the hold reads the changed
    // bytes.
    if (files_.change_before_hold)
      files_.change_before_hold(files_.files[path_]);
    // held_path changes only the path that is reported; the hold itself still reads the entry
    // under path_.
    return HoldResult{HoldResult::Kind::kHeld,
                      std::make_unique<FakeHold>(files_, path_),
                      {},
                      files_.held_path.value_or(path_)};
  }

 private:
  // Counts down once only: after hold() has closed the file, the destructor calls this again
  // without effect.
  void close() {
    if (open_)
      --files_.open_files;
    open_ = false;
  }

  FakeStagingFileSystem& files_;
  std::string path_;
  bool open_ = true;
};

class FakeFolder : public StagingFolder {
 public:
  FakeFolder(FakeStagingFileSystem& files, std::string path)
      : files_(files), path_(std::move(path)) {
    ++files_.open_folders;
  }
  ~FakeFolder() override { --files_.open_folders; }

  std::string path() const override { return path_; }

  void remove_file(const std::string& name) override {
    const std::string path = join_path(path_, name, '/');
    // Noted whether or not the file exists; erasing a missing name does nothing.
    files_.removed.push_back(path);
    files_.files.erase(path);
  }

  std::expected<std::unique_ptr<StagedFile>, SystemError> open_for_writing(
      const std::string& name) override {
    const std::string path = join_path(path_, name, '/');
    files_.log().add("open " + path);
    if (files_.open_failure)
      return std::unexpected(*files_.open_failure);
    // Creates the entry or empties an old one, so bytes of an earlier run never precede the new
    // ones.
    files_.files[path].clear();
    return std::make_unique<FakeFile>(files_, path);
  }

 private:
  FakeStagingFileSystem& files_;
  std::string path_;
};

}  // namespace

std::unique_ptr<ProgressWindow> FakeUserInterface::open_progress_window() {
  log_.add("open");
  auto window = std::make_unique<FakeWindow>(*this, log_);
  drain();
  return window;
}

void FakeUserInterface::drain() {
  // The count goes up at every drain, before the process end can throw. An unset
  // close_request_at_drain equals no number; set to 1, it fires at the first set_status, as
  // opening was drain 0.
  if (close_request_at_drain == drains_++)
    process_.end_process(0);
}

void FakeUserInterface::close_progress_window(std::unique_ptr<ProgressWindow> window) {
  // The window is destroyed before "close" is logged, so that entry means it is already gone.
  window.reset();
  log_.add("close");
}

void FakeUserInterface::show_error_notice(std::string_view text) {
  log_.add("error " + std::string(text));
}

void FakeUserInterface::show_info_notice(std::string_view text) {
  log_.add("info " + std::string(text));
}

std::expected<std::unique_ptr<HttpsSession>, WindowsCode> FakeTransport::open_session(
    std::string_view agent) {
  last_agent = std::string(agent);
  if (transfers.empty())
    return std::unexpected(WindowsCode{12007});
  // The answer is used up even if it fails at the session, so a retry gets the next one.
  ScriptedResponse response = std::move(transfers.front());
  transfers.pop_front();
  if (response.fail_at == FailAt::kSession)
    return std::unexpected(response.code);
  return std::make_unique<FakeSession>(std::move(response), log_);
}

std::expected<std::string, SystemError> FakeStagingFileSystem::temporary_directory() {
  if (temporary_failure)
    return std::unexpected(*temporary_failure);
  return temporary;
}

std::expected<std::unique_ptr<StagingFolder>, SystemError> FakeStagingFileSystem::open_folder(
    const std::string& path) {
  if (folder_failure)
    return std::unexpected(*folder_failure);
  // Keeps the path asked for, while the folder reports folder_own_path if set and keys its files
  // by it.
  created_folders.push_back(path);
  return std::make_unique<FakeFolder>(*this, folder_own_path.value_or(path));
}

std::int64_t FakeLauncher::launch(const StagedSetup& setup) {
  log_.add("launch " + setup.full_path);
  hold_alive = setup.hold != nullptr;
  return result;
}

void FakeProcessEnd::end_process(int exit_code) {
  // Must come before the throw, or the exit would be missing from the log.
  log_.add("exit " + decimal(std::int64_t{exit_code}));
  throw ProcessEnded{exit_code};
}

void ReturningProcessEnd::end_process(int exit_code) {
  log_.add("exit " + decimal(std::int64_t{exit_code}));
}

}  // namespace zefora::fakes
