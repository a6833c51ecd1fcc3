/*
 * Runs the whole setup sequence under a memory cap, with large manifests served from memory. The
 * transport hands a view of the body down through session, connection and request, and the
 * request's read() moves along it block by block. The first session opened gets the manifest and
 * the second the setup file. The rest of the platform is faked, and a run is judged by its exit
 * code and the notice found in the fake log.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "setup/setup_sequence.hpp"
#include "support/fake_platform.hpp"
#include "support/memory_cap.hpp"
#include "support/minisign_signer.hpp"

namespace zefora {
namespace {

#if ZEFORA_MEMORY_CAPS
using test::kMebibyte;
using test::repeated;

class ServedRequest : public HttpsRequest {
 public:
  explicit ServedRequest(std::span<const std::uint8_t> body) : body_(body) {}
  std::expected<void, WindowsCode> send() override { return {}; }
  std::expected<void, WindowsCode> receive_response() override { return {}; }
  // Every number other than the status is answered with the body's length, which is how a length
  // is announced before the body is read.
  std::optional<std::uint64_t> query_number(HeaderNumber which) override {
    return which == HeaderNumber::kStatusCode ? 200u : static_cast<std::uint32_t>(body_.size());
  }
  // Hands out the front of the view and moves past it. With blocks of 1000 bytes, the 4096-byte
  // setup gives 1000 four times, then 96, then 0 for the end.
  std::expected<std::size_t, WindowsCode> read(std::span<std::uint8_t> block) override {
    const std::size_t count = std::min(block.size(), body_.size());
    std::memcpy(block.data(), body_.data(), count);
    body_ = body_.subspan(count);
    return count;
  }

 private:
  std::span<const std::uint8_t> body_;
};

class ServedConnection : public HttpsConnection {
 public:
  explicit ServedConnection(std::span<const std::uint8_t> body) : body_(body) {}
  std::expected<std::unique_ptr<HttpsRequest>, WindowsCode> open_request(
      std::string_view) override {
    return std::make_unique<ServedRequest>(body_);
  }

 private:
  std::span<const std::uint8_t> body_;
};

class ServedSession : public HttpsSession {
 public:
  explicit ServedSession(std::span<const std::uint8_t> body) : body_(body) {}
  bool set_timeouts(const TransferTimeouts&) override { return true; }
  std::expected<std::unique_ptr<HttpsConnection>, WindowsCode> connect(std::string_view,
                                                                       std::uint16_t) override {
    return std::make_unique<ServedConnection>(body_);
  }

 private:
  std::span<const std::uint8_t> body_;
};

// Serves the bodies it is given, one per transfer and without copies, so that
// a capped run measures the setup and not the stand-in. Lengths are announced.
class ServedTransport : public HttpsTransport {
 public:
  explicit ServedTransport(std::vector<std::span<const std::uint8_t>> bodies)
      : bodies_(std::move(bodies)) {}
  std::expected<std::unique_ptr<HttpsSession>, WindowsCode> open_session(
      std::string_view) override {
    // Bodies go out in the order the sessions are opened; one session more than there are bodies
    // fails to open.
    if (next_ == bodies_.size())
      return std::unexpected(WindowsCode{12007});
    return std::make_unique<ServedSession>(bodies_[next_++]);
  }

 private:
  // Not owned: the manifest and setup buffers must outlive the transport, as they do in the test.
  std::vector<std::span<const std::uint8_t>> bodies_;
  std::size_t next_ = 0;
};

std::span<const std::uint8_t> bytes_of_view(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct CappedSequenceCase {
  const char* name;
  // Gives the manifest for a signature field that verifies the setup.
  std::string (*manifest)(const std::string& good_field);
  // Multiplied by the manifest's size and added to 32 MiB. At 3.0 a 7 MiB manifest gets 21 + 32 =
  // 53 MiB beyond the served bytes; at 0.0 the 48 MiB one gets 32 MiB, too little for a copy of
  // it.
  double headroom_per_manifest_byte;
  std::string expected;
};

// extra goes in after the platforms object, so it has to begin with its own comma.
std::string manifest_text(std::string_view version, std::string_view field,
                          std::string_view extra = "") {
  return R"({"version":")" + std::string(version) +
         R"(","platforms":{"windows-x86_64":{"url":"https://dosya.test/s.exe","signature":")" +
         std::string(field) + "\"}}" + std::string(extra) + "}";
}

const std::string kStarted =
    "exit 0: info ZEFORA 1.4.2 kurulumu başlatıldı.\n\nKurulum penceresindeki adımları izleyin.";

// The setup's whole run; reading the manifest may take four times its size
// and 32 MiB, of which the served bytes are one. The manifests just fit under
// the largest one the setup keeps, or do not.
const CappedSequenceCase kCases[] = {
    {"a 7 MiB manifest of small numbers",
     [](const std::string& field) {
       return manifest_text("1.4.2", field,
                            R"(,"history":[)" + repeated("1,", 7 * kMebibyte) + "2]");
     },
     3.0, kStarted},
    {"a 7 MiB signature field of line feeds",
     [](const std::string&) { return manifest_text("1.4.2", repeated("CgoK", 7 * kMebibyte)); },
     3.0, "exit 1: error İmza çözülemedi: Invalid encoding in minisign data"},
    // Refused on its announced length: no room beyond the served bytes.
    {"a version of 48 MiB",
     [](const std::string& field) { return manifest_text(repeated("v", 48 * kMebibyte), field); },
     0.0,
     "exit 1: error Sürüm bilgisi alınamadı (8 MiB sınırı aşıldı). İnternet bağlantınızı kontrol "
     "edip tekrar deneyin."},
};

TEST(SetupSequenceMemory, LargeManifestsEndInTheirNoticeUnderAMemoryCap) {
  const test::MinisignTestKey key = test::make_test_key();
  const std::vector<std::uint8_t> setup(4096, 9);
  // Signed over the same bytes that are served below, so a manifest carrying this field can get as
  // far as the start.
  const std::string good_field = test::signature_field(key, setup, "t");
  const std::string public_key = key.public_key_text();
  for (const CappedSequenceCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // Lives outside both callbacks because the transport reads it by view during the second one.
    std::string manifest;
    const auto run = test::run_with_memory_cap(
        [&] {
          manifest = c.manifest(good_field);
          return static_cast<std::uint64_t>(c.headroom_per_manifest_byte *
                                            static_cast<double>(manifest.size())) +
                 32 * kMebibyte;
        },
        [&] {
          fakes::FakePlatform fakes;
          ServedTransport transport({bytes_of_view(manifest), setup});
          fakes::ReturningProcessEnd process(fakes.log);
          const int exit_code = run_setup_sequence(
              SetupPlatform{fakes.ui, transport, fakes.files, fakes.launcher, process},
              BuildSettings{"https://guncelleme.test/surum/latest.json", public_key});
          const auto& events = fakes.log.events;
          // The log may hold other events, so the first info or error entry is taken as the
          // notice. The check for the end keeps a run without one from dereferencing past the log.
          const auto notice = std::find_if(events.begin(), events.end(), [](const auto& e) {
            return e.starts_with("info ") || e.starts_with("error ");
          });
          return "exit " + std::to_string(exit_code) + ": " +
                 (notice == events.end() ? "no notice" : *notice);
        });
    EXPECT_TRUE(run.completed) << run.outcome;
    EXPECT_EQ(run.outcome, c.expected);
  }
}
#endif

}  // namespace
}  // namespace zefora
