// Reading speed of the JSON reader on generated documents of 1 MiB and
// 10 MiB (the larger must stay within 12 times the time of the smaller), kept
// whole and with only the manifest's members kept, as the setup reads, and on
// an object whose 200,000 members all share one name.
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/json_reader.hpp"

namespace {

// A release-history-like document: an array of records mixing objects,
// arrays, strings with escapes and non-ASCII text, numbers and literals.
std::string make_document(std::size_t target_size) {
  std::string out = "{\"generated\":true,\"releases\":[\n";
  // The xorshift steps below would stay at zero forever from a zero state, so the seed must not be
  // zero. As it is fixed, each run reads the same text and the figures can be compared.
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  // The size is tested before a record is added, so the text ends past target_size by less than
  // one record plus the closing lines.
  for (std::uint64_t i = 0; out.size() < target_size; ++i) {
    const std::string n = std::to_string(next() % 100000);
    out += "  {\"id\":" + std::to_string(i) + ",\"version\":\"1." + std::to_string(i % 40) + "." +
           n + "\",\"notes\":\"S\xC3\xBCr\xC3\xBCm notlar\xC4\xB1 \\\"" + n +
           "\\\"\\n\\tde\\u011fi\\u015fiklikler \\u2026 \\ud83d\\ude00\",\"size\":" + n +
           "123,\"ratio\":-0." + n + "e-3,\"stable\":" + (i % 3 == 0 ? "false" : "true") +
           ",\"tags\":[\"windows-x86_64\",\"linux-x86_64\"," + n + ",null,1.5E+2]," +
           "\"platforms\":{\"windows-x86_64\":{\"url\":\"https:\\/\\/guncelleme.zefora.test\\/" +
           n + ".exe\",\"signature\":\"dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZQo=\"}}},\n";
  }
  // Each record ends in a comma, and JSON allows none before the closing bracket, so an empty
  // object ends the array.
  out += "  {}\n]}\n";
  return out;
}

// In the generated documents these names occur only inside the records of "releases", not at the
// top level.
constexpr std::array<std::string_view, 1> kVersionPath = {"version"};
constexpr std::array<std::string_view, 3> kUrlPath = {"platforms", "windows-x86_64", "url"};
constexpr std::array<std::string_view, 3> kSignaturePath = {"platforms", "windows-x86_64",
                                                            "signature"};
constexpr std::array<zefora::JsonPath, 3> kManifestPaths = {kVersionPath, kUrlPath, kSignaturePath};

void read_document(benchmark::State& state, const std::string& document, bool whole = true) {
  for (auto _ : state) {
    // The value lives for one iteration, so the time to free it is measured along with the
    // reading.
    auto value = whole ? zefora::read_json(document) : zefora::read_json(document, kManifestPaths);
    if (!value) {
      // SkipWithError does not leave the loop by itself, hence the break.
      state.SkipWithError(zefora::json_error_text(value.error()).c_str());
      break;
    }
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(document.size()));
  state.counters["document_bytes"] = static_cast<double>(document.size());
}

void BM_ReadJson_1MiB(benchmark::State& state) {
  // Static, because the library may call this function several times while it settles the
  // iteration count; the document is built once, outside the timed loop.
  static const std::string document = make_document(std::size_t{1} << 20);
  read_document(state, document);
}

void BM_ReadJson_10MiB(benchmark::State& state) {
  static const std::string document = make_document(std::size_t{10} << 20);
  read_document(state, document);
}

void BM_ReadJsonManifestPaths_1MiB(benchmark::State& state) {
  static const std::string document = make_document(std::size_t{1} << 20);
  read_document(state, document, false);
}

void BM_ReadJsonManifestPaths_10MiB(benchmark::State& state) {
  static const std::string document = make_document(std::size_t{10} << 20);
  read_document(state, document, false);
}

// A reader that compared each name with all the earlier ones would need about 20 billion
// comparisons here, so quadratic handling of duplicates would show at once.
void BM_ReadJson_RepeatedName_200000(benchmark::State& state) {
  static const std::string document = [] {
    std::string out = "{";
    for (int i = 0; i < 200000; ++i)
      out += "\"same\":" + std::to_string(i) + ",";
    // Turns the last comma into the closing brace. This needs at least one member: with none, the
    // opening brace would be overwritten.
    out.back() = '}';
    return out;
  }();
  read_document(state, document);
}

BENCHMARK(BM_ReadJson_1MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadJson_10MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadJsonManifestPaths_1MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadJsonManifestPaths_10MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadJson_RepeatedName_200000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
