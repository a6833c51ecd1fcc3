// The signature check of a 256 MiB setup file held in memory: its digest
// taken in the download's read blocks, then verify_setup_signature. With
// ZEFORA_BENCH_SETUP, ZEFORA_BENCH_SIGNATURE and ZEFORA_BENCH_PUBLIC_KEY set
// (paths of a file, its .minisig and the public key) it verifies those, so a
// script can time the minisign tool on the very same file; otherwise it makes
// random bytes and signs them with a throwaway key in memory.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "http/https_get.hpp"
#include "signature/crypto_primitives.hpp"
#include "signature/signature_verification.hpp"

namespace {

constexpr std::size_t kSetupSize = std::size_t{256} << 20;

// Both texts are whole minisign files, read from disk or built in memory, so each verification
// also pays for parsing them.
struct SignedSetup {
  std::vector<std::uint8_t> bytes;
  std::string signature_text;
  std::string public_key_text;
};

// Gives nullopt when the file cannot be opened; an empty file gives an empty string, which
// signed_setup takes as read.
std::optional<std::string> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string base64(const std::uint8_t* data, std::size_t size) {
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts the terminating zero that libsodium writes, so it is dropped here:
  // 42 key bytes need 57 characters of room and leave 56 of text.
  out.pop_back();
  return out;
}

SignedSetup sign_in_memory() {
  // Has to come before the random bytes and the key pair. A repeated call returns 1, so only a
  // negative result is a failure.
  if (sodium_init() < 0)
    std::abort();
  SignedSetup setup;
  setup.bytes.resize(kSetupSize);
  randombytes_buf(setup.bytes.data(), setup.bytes.size());

  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret_key{};
  crypto_sign_keypair(public_key.data(), secret_key.data());
  std::array<std::uint8_t, 8> key_id{};
  randombytes_buf(key_id.data(), key_id.size());

  // The signature is made over the 64-byte digest, not over the file, which is what the tag 'E',
  // 'D' on the next line announces.
  const auto digest = zefora::blake2b_512(setup.bytes);
  // Ends up as 2 tag bytes, 8 of key id and 64 of signature: 74 bytes, or 100 base64 characters.
  std::vector<std::uint8_t> line_two = {'E', 'D'};
  line_two.insert(line_two.end(), key_id.begin(), key_id.end());
  std::array<std::uint8_t, 64> signature{};
  crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(), secret_key.data());
  line_two.insert(line_two.end(), signature.begin(), signature.end());

  const std::string comment = "benchmark";
  // The second signature covers the raw first signature followed by the comment without its
  // "trusted comment: " label, so the text below must carry exactly this comment.
  std::vector<std::uint8_t> global_message(signature.begin(), signature.end());
  global_message.insert(global_message.end(), comment.begin(), comment.end());
  std::array<std::uint8_t, 64> global{};
  crypto_sign_detached(global.data(), nullptr, global_message.data(), global_message.size(),
                       secret_key.data());
  // Wiped only now, because both signatures need the key.
  sodium_memzero(secret_key.data(), secret_key.size());

  std::vector<std::uint8_t> key_line = {'E', 'd'};
  // The same key id goes into the key and the signature; with two different ids the signature
  // would be refused.
  key_line.insert(key_line.end(), key_id.begin(), key_id.end());
  key_line.insert(key_line.end(), public_key.begin(), public_key.end());
  setup.public_key_text =
      "untrusted comment: benchmark key\n" + base64(key_line.data(), key_line.size()) + "\n";
  setup.signature_text =
      "untrusted comment: benchmark\n" + base64(line_two.data(), line_two.size()) +
      "\ntrusted comment: " + comment + "\n" + base64(global.data(), global.size()) + "\n";
  return setup;
}

const SignedSetup& signed_setup() {
  // Built once, on the first call, and kept for the whole process, so later runs of the benchmark
  // reuse the same bytes and texts.
  static const SignedSetup setup = [] {
    const char* file = std::getenv("ZEFORA_BENCH_SETUP");
    const char* signature = std::getenv("ZEFORA_BENCH_SIGNATURE");
    const char* key = std::getenv("ZEFORA_BENCH_PUBLIC_KEY");
    // One unset variable is enough to fall back to the setup made in memory.
    if (file == nullptr || signature == nullptr || key == nullptr)
      return sign_in_memory();
    const auto bytes = read_file(file);
    auto signature_text = read_file(signature);
    auto key_text = read_file(key);
    if (!bytes || !signature_text || !key_text) {
      std::fprintf(stderr, "signature_verification_bench: cannot read the ZEFORA_BENCH_* files\n");
      // Ends the process instead of falling back, so a wrong path never yields figures for other
      // bytes.
      std::exit(2);
    }
    return SignedSetup{std::vector<std::uint8_t>(bytes->begin(), bytes->end()),
                       std::move(*signature_text), std::move(*key_text)};
  }();
  return setup;
}

void BM_VerifySetupSignature(benchmark::State& state) {
  // Fetched before the timed loop, which keeps reading or signing the setup out of the figures.
  const auto& setup = signed_setup();
  const std::span<const std::uint8_t> bytes(setup.bytes);
  for (auto _ : state) {
    // A new digest for each iteration, so hashing the whole setup is part of the measured time.
    zefora::SetupDigest digest;
    // The last block may be short: 10 bytes in blocks of 4 would go in as 4, 4 and 2.
    for (std::size_t at = 0; at < bytes.size(); at += zefora::kReadBlockSize)
      digest.add(bytes.subspan(at, std::min(zefora::kReadBlockSize, bytes.size() - at)));
    const auto verdict = zefora::verify_setup_signature(bytes.size(), digest, setup.signature_text,
                                                        setup.public_key_text);
    if (!verdict) {
      state.SkipWithError(verdict.error().text.c_str());
      break;
    }
  }
  // Counts the size actually held, not kSetupSize, so the throughput also holds for a file named
  // in the environment.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(setup.bytes.size()));
}
BENCHMARK(BM_VerifySetupSignature)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
