// Peak memory of the two steps that read large outside input: the manifest
// (30 MiB of small numbers in a member the setup never reads) and the
// signature step (a 50 MiB signature field whose text is line feeds). Each
// run happens in a forked child: once its input is built, the child resets
// the kernel's peak resident size and reads it again when the step is done.
// The figures are that peak, the input's size, and the peak's growth beyond
// the input as a multiple of the input. Prints figures; checks nothing.
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "setup/release_manifest.hpp"
#include "setup/setup_checks.hpp"

namespace {

constexpr std::size_t kMebibyte = std::size_t{1} << 20;

struct Figures {
  double peak_bytes = 0;
  double input_bytes = 0;
  double seconds = 0;
  bool ok = false;
};

// The kernel's count, in bytes, of "VmHWM:" or "VmRSS:".
double status_bytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == field) {
      double kilobytes = 0;
      status >> kilobytes;
      return kilobytes * 1024;
    }
  }
  return 0;
}

std::size_t input_size(const zefora::HttpsResponse& response) {
  return response.body.size();
}
std::size_t input_size(const std::string& text) {
  return text.size();
}

// Runs `step` in a child after `prepare` has built its input there; the
// child hands back the figures through a pipe.
template <typename Prepare, typename Step>
Figures measure_in_child(const Prepare& prepare, const Step& step) {
  int ends[2];
  if (::pipe(ends) != 0)
    return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    Figures figures;
    const auto input = prepare();
    figures.input_bytes = static_cast<double>(input_size(input));
    std::ofstream("/proc/self/clear_refs") << "5";
    const auto start = std::chrono::steady_clock::now();
    step(input);
    figures.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.peak_bytes = status_bytes("VmHWM:");
    figures.ok = true;
    const auto written = ::write(ends[1], &figures, sizeof figures);
    ::_exit(written == sizeof figures ? 0 : 1);
  }
  ::close(ends[1]);
  Figures figures;
  if (child > 0) {
    if (::read(ends[0], &figures, sizeof figures) != sizeof figures)
      figures.ok = false;
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  ::close(ends[0]);
  return figures;
}

template <typename Prepare, typename Step>
void report_peak(benchmark::State& state, const Prepare& prepare, const Step& step) {
  for (auto _ : state) {
    const Figures figures = measure_in_child(prepare, step);
    if (!figures.ok) {
      state.SkipWithError("the measuring child did not report (ran out of memory?)");
      break;
    }
    state.SetIterationTime(figures.seconds);
    state.counters["peak_MiB"] = figures.peak_bytes / kMebibyte;
    state.counters["input_MiB"] = figures.input_bytes / kMebibyte;
    state.counters["growth_x_input"] =
        (figures.peak_bytes - figures.input_bytes) / figures.input_bytes;
  }
}

zefora::HttpsResponse manifest_of_numbers() {
  const std::string head =
      R"({"version":"1.4.2","platforms":{"windows-x86_64":{"url":"https://a.test/s.exe",)"
      R"("signature":"c2ln"}},"history":[)";
  std::vector<std::uint8_t> body(head.begin(), head.end());
  body.reserve(30 * kMebibyte + 2);
  while (body.size() < 30 * kMebibyte) {
    body.push_back(static_cast<std::uint8_t>('0' + body.size() % 10));
    body.push_back(',');
  }
  body.push_back('0');
  body.push_back(']');
  body.push_back('}');
  return zefora::HttpsResponse{200, std::move(body)};
}

void BM_ReadManifestOf30MiBNumbers(benchmark::State& state) {
  report_peak(
      state, manifest_of_numbers,
      [](const zefora::HttpsResponse& response) {
        const auto info = zefora::read_release_manifest(response);
        benchmark::DoNotOptimize(info);
      });
}

// A key text that reads; the step never gets as far as verifying.
std::string public_key_text() {
  std::array<std::uint8_t, 42> key{'E', 'd'};
  std::string line(sodium_base64_ENCODED_LEN(key.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(line.data(), line.size(), key.data(), key.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  line.pop_back();
  return "untrusted comment: benchmark key\n" + line + "\n";
}

void BM_CheckSignatureFieldOf50MiBLineFeeds(benchmark::State& state) {
  // "CgoK" is the base64 of three line feeds.
  const auto field = [] {
    std::string text;
    text.reserve(50 * kMebibyte);
    while (text.size() < 50 * kMebibyte)
      text += "CgoK";
    return text;
  };
  report_peak(state, field, [](const std::string& text) {
    const std::vector<std::uint8_t> setup(4096, 7);
    zefora::SetupDigest digest;
    digest.add(setup);
    const auto verdict =
        zefora::check_setup_download(200, setup.size(), digest, text, public_key_text(), {});
    benchmark::DoNotOptimize(verdict);
  });
}

BENCHMARK(BM_ReadManifestOf30MiBNumbers)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckSignatureFieldOf50MiBLineFeeds)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
