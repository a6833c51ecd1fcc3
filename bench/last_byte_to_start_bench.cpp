// From the last byte of the setup download to the start of the setup: the
// whole sequence over the real transport, staging and launcher, against the
// update server at ZEFORA_BENCH_UPDATE_URL (bench/whole_run.sh serves one
// paced like a fast line), checked with the key in the file
// ZEFORA_BENCH_PUBLIC_KEY and staged under TMPDIR. A window stand-in notes
// when each status comes, the launcher when the start begins and ends. The
// counters, in milliseconds of each run:
//   last_block_to_end  the last block to the end of the transfer
//   signature          "İmza doğrulanıyor…" to "Kurulum başlatılıyor…"
//   staging            "Kurulum başlatılıyor…" to the start request
//   start              the start request itself
//   last_byte_to_start the last block to the started setup
// Prints figures; checks nothing (a failed run is reported as an error).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/posix/curl_transport.hpp"
#include "setup/posix/posix_launcher.hpp"
#include "setup/posix/posix_staging.hpp"
#include "setup/setup_checks.hpp"
#include "setup/setup_sequence.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Moments {
  std::optional<Clock::time_point> last_block;
  std::optional<Clock::time_point> verifying;
  std::optional<Clock::time_point> starting;
  std::optional<Clock::time_point> launch_begun;
  std::optional<Clock::time_point> launch_ended;
  std::string failure;
};

class NotingWindow : public zefora::ProgressWindow {
 public:
  explicit NotingWindow(Moments& moments) : moments_(moments) {}

  void set_status(std::string_view text, std::uint32_t) override {
    const Clock::time_point now = Clock::now();
    if (text == zefora::kVerifyingText)
      moments_.verifying = now;
    else if (text == zefora::kStartingText)
      moments_.starting = now;
    else if (text.find(" MB") != std::string_view::npos)
      moments_.last_block = now;
  }

 private:
  Moments& moments_;
};

class NotingUserInterface : public zefora::UserInterface {
 public:
  explicit NotingUserInterface(Moments& moments) : moments_(moments) {}

  std::unique_ptr<zefora::ProgressWindow> open_progress_window() override {
    return std::make_unique<NotingWindow>(moments_);
  }
  void close_progress_window(std::unique_ptr<zefora::ProgressWindow>) override {}
  void show_error_notice(std::string_view text) override { moments_.failure = text; }
  void show_info_notice(std::string_view) override {}

 private:
  Moments& moments_;
};

class NotingLauncher : public zefora::SetupLauncher {
 public:
  explicit NotingLauncher(Moments& moments) : moments_(moments) {}

  std::int64_t launch(const zefora::StagedSetup& setup) override {
    moments_.launch_begun = Clock::now();
    const std::int64_t result = launcher_.launch(setup);
    moments_.launch_ended = Clock::now();
    return result;
  }

 private:
  Moments& moments_;
  zefora::PosixSetupLauncher launcher_{zefora::PosixSetupLauncher::ChildExits::kReapedBySystem};
};

// The run's end is the sequence's return value; nothing is ended here.
class ReturningProcessEnd : public zefora::ProcessEnd {
 public:
  void end_process(int) override {}
};

double milliseconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

void LastByteToStart(benchmark::State& state) {
  const char* update_url = std::getenv("ZEFORA_BENCH_UPDATE_URL");
  const char* key_file = std::getenv("ZEFORA_BENCH_PUBLIC_KEY");
  if (update_url == nullptr || key_file == nullptr) {
    state.SkipWithError("set ZEFORA_BENCH_UPDATE_URL and ZEFORA_BENCH_PUBLIC_KEY");
    return;
  }
  std::ifstream key_stream(key_file, std::ios::binary);
  const std::string public_key{std::istreambuf_iterator<char>(key_stream), {}};
  if (!key_stream.is_open() || key_stream.bad() || public_key.empty()) {
    state.SkipWithError("the public key file cannot be read");
    return;
  }

  for (auto _ : state) {
    Moments moments;
    NotingUserInterface ui(moments);
    const std::unique_ptr<zefora::HttpsTransport> transport = zefora::make_curl_transport();
    zefora::PosixStagingFileSystem files;
    NotingLauncher launcher(moments);
    ReturningProcessEnd process;
    const int exit_code =
        zefora::run_setup_sequence(zefora::SetupPlatform{ui, *transport, files, launcher, process},
                                   zefora::BuildSettings{update_url, public_key});
    if (exit_code != 0 || !moments.last_block || !moments.verifying || !moments.starting ||
        !moments.launch_begun || !moments.launch_ended) {
      state.SkipWithError(("the setup did not start: " + moments.failure).c_str());
      return;
    }
    state.counters["last_block_to_end"] = milliseconds(*moments.last_block, *moments.verifying);
    state.counters["signature"] = milliseconds(*moments.verifying, *moments.starting);
    state.counters["staging"] = milliseconds(*moments.starting, *moments.launch_begun);
    state.counters["start"] = milliseconds(*moments.launch_begun, *moments.launch_ended);
    state.counters["last_byte_to_start"] = milliseconds(*moments.last_block, *moments.launch_ended);
  }
}

BENCHMARK(LastByteToStart)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
