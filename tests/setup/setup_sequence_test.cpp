#include "setup/setup_sequence.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_platform.hpp"
#include "support/file_bytes.hpp"
#include "support/minisign_signer.hpp"
#include "support/verification_case.hpp"

namespace zefora {
namespace {

using fakes::FakePlatform;
using fakes::FakeUserInterface;
using fakes::ScriptedResponse;
using Status = FakeUserInterface::Status;
using Events = std::vector<std::string>;

constexpr std::string_view kUpdateAddress = "https://guncelleme.test/surum/latest.json";
constexpr std::string_view kSetupUrl = "https://dosya.test/indir/ZEFORA_setup.exe";
// The file name is made from the manifest's version, here 1.4.2, and not from the last segment of
// the setup URL, which carries no version.
constexpr std::string_view kStagedPath = "/tmp/zefora-kurulum/ZEFORA_1.4.2_setup.exe";
constexpr std::string_view kInfo =
    "info ZEFORA 1.4.2 kurulumu başlatıldı.\n\nKurulum penceresindeki adımları izleyin.";

// Gives bytes that can be rebuilt from the size alone: 3, 10, 17 and so on, modulo 256.
// Neighbouring bytes differ, so a lost or doubled byte changes the content and not just the
// length.
std::vector<std::uint8_t> setup_bytes(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

using test::bytes_of;

// A signed release: the setup bytes, the manifest that names them and the key
// the program is built with. Tests change pieces of it before the run.
struct Release {
  // Members are initialized in the order they are declared. The signature field below is computed
  // from key and setup, so both must stay above it.
  test::MinisignTestKey key = test::make_test_key();
  std::string public_key = key.public_key_text();
  std::vector<std::uint8_t> setup = setup_bytes(1000);
  // Carries its own trailing comma and space, so an empty string drops the member and still leaves
  // valid JSON.
  std::string version_member = R"("version": "1.4.2", )";
  std::string setup_url{kSetupUrl};
  // Computed once, over the 1000 bytes that setup starts with. A test that replaces setup and
  // still wants a valid release has to sign again.
  std::string signature_field = test::signature_field(key, setup);
  ScriptedResponse manifest;
  ScriptedResponse download;
  std::string update_address{kUpdateAddress};

  // Reads the fields when it is called, so a changed address, version or signature field reaches
  // the manifest without further work. Values are pasted in without JSON escaping, so they must
  // not contain quotes or backslashes.
  std::string manifest_body() const {
    return "{" + version_member + R"("platforms": {"windows-x86_64": {"url": ")" + setup_url +
           R"(", "signature": ")" + signature_field + R"("}}})";
  }

  // Puts both transfers into the fake transport, the bodies that are still
  // empty filled in from the release.
  void serve(fakes::FakeTransport& transport) {
    // An empty body counts as not set by the test. To serve a truly empty download a test must
    // therefore clear setup as well, or the body is filled in again below.
    if (manifest.body.empty())
      manifest.body = bytes_of(manifest_body());
    if (download.body.empty())
      download.body = setup;
    // The order is the order of the requests: the manifest is fetched first, then the setup.
    transport.transfers = {manifest, download};
  }

  BuildSettings settings() const { return BuildSettings{update_address, public_key}; }

  // Serves the release and runs the whole sequence. Gives the exit code it
  // returns, or the one the process was ended with.
  int run(FakePlatform& fakes) {
    serve(fakes.transport);
    // The sequence can end by returning or by ending the process, which the fake turns into an
    // exception. Both come out as a plain exit code here, so a test that must tell them apart
    // looks for an "exit" event in the log.
    try {
      return run_setup_sequence(fakes.platform(), settings());
    } catch (const fakes::ProcessEnded& ended) {
      return ended.exit_code;
    }
  }
};

// The events of a successful run, in order; failure rows name how far they got.
const std::string kOpen = "open";
// The number after "@" is the position of the progress bar that goes with the status text.
const std::string kSearching = "status Son sürüm aranıyor… @0";
// The port is part of the event although the address names none; 443 is the default for https.
const std::string kGetManifest = "get guncelleme.test:443/surum/latest.json";
const std::string kDownloading = "status ZEFORA 1.4.2 indiriliyor… @0";
const std::string kGetSetup = "get dosya.test:443/indir/ZEFORA_setup.exe";
// The 1000 bytes of the default release are about 0.001 MB, which prints as 0.0. Each block gives
// one such event, so a download that comes in several reads repeats it.
const std::string kProgress = "status ZEFORA 1.4.2 indiriliyor…  0.0 / 0.0 MB @0";
const std::string kVerifying = "status İmza doğrulanıyor… @100";
const std::string kStarting = "status Kurulum başlatılıyor… @100";
const std::string kOpenFile = "open " + std::string(kStagedPath);
const std::string kHold = "hold " + std::string(kStagedPath);
const std::string kLaunch = "launch " + std::string(kStagedPath);
const std::string kRelease = "release " + std::string(kStagedPath);

// Expected when the launcher gives 5. Another failing result, such as 2 in the table below, gets
// the general text with the number in it.
constexpr std::string_view kRefusedText =
    "Kurulum için yönetici izni verilmedi.\n\nZEFORA, Program Files klasörüne kurulduğu için "
    "yönetici izni gerekiyor. Lütfen tekrar deneyin ve çıkan pencerede Evet'i seçin.";
using test::kInvalidSignatureText;

// The reference run that the failure rows are cut from. The staged file is opened, held, launched
// and released before the window closes, and the notice comes after that. A success returns 0 and
// logs no "exit" event.
TEST(SetupSequence, SucceedsWithEveryStatusInOrder) {
  FakePlatform fakes;
  Release release;
  EXPECT_EQ(release.run(fakes), 0);
  EXPECT_EQ(fakes.log.events,
            (Events{kOpen, kSearching, kGetManifest, kDownloading, kGetSetup, kProgress, kVerifying,
                    kStarting, kOpenFile, kHold, kLaunch, kRelease, "close", std::string(kInfo)}));
  EXPECT_EQ(fakes.files.files.at(std::string(kStagedPath)), release.setup);
  // The hold has to span the launch, so that the file that was checked is the one that is started.
  EXPECT_EQ(fakes.launcher.hold_alive, true);
  EXPECT_EQ(fakes.files.open_files, 0);
  EXPECT_EQ(fakes.files.held_files, 0);
  EXPECT_EQ(fakes.transport.last_agent, "ZEFORA-Kurulum/1.0.0");
}

// One change to an otherwise good release or platform, with the point where the run must stop. The
// change is applied to a finished Release, so fields computed in its initializers, such as the
// signature, keep their old values unless the change renews them.
struct FailureCase {
  const char* name;
  std::function<void(Release&, FakePlatform&)> change;
  Events reached;  // events of the success path that still happen, in order
  // The text alone; the test adds the "error " prefix of the event.
  std::string notice;
};

// The rows follow the order of the steps. They copy the event strings above while the program
// initializes its globals, which happens in order of definition within a file, so those strings
// must stay above this table.
const FailureCase kFailures[] = {
    {"manifest address is not https",
     [](Release& r, FakePlatform&) {
       r.update_address = "http://guncelleme.test/surum/latest.json";
     },
     {kOpen, kSearching},
     "Yalnızca https adresleri destekleniyor: http://guncelleme.test/surum/latest.json"},
    {"manifest host cannot be reached",
     [](Release& r, FakePlatform&) {
       // A connection that fails leaves no "get" event, unlike the 404 row below, where the
       // request was made and answered.
       r.manifest.fail_at = ScriptedResponse::FailAt::kConnect;
       r.manifest.code = 12029;
     },
     {kOpen, kSearching},
     "guncelleme.test adresine bağlanılamadı (Windows hata kodu 12029)"},
    {"manifest answered 404",
     [](Release& r, FakePlatform&) { r.manifest.status_code = 404; },
     {kOpen, kSearching, kGetManifest},
     "Sürüm bilgisi alınamadı (HTTP 404). İnternet bağlantınızı kontrol edip tekrar deneyin."},
    {"manifest without signature",
     [](Release& r, FakePlatform&) {
       // A body set here is kept by serve(). The missing signature is noticed before the download
       // status, so the address in this manifest is never requested.
       r.manifest.body = bytes_of(R"({"platforms": {"windows-x86_64": {"url": "https://a/b"}}})");
     },
     {kOpen, kSearching, kGetManifest},
     "Sürüm bilgisinde imza yok. Güvenlik gereği kurulum durduruldu."},
    {"setup address is not https",
     [](Release& r, FakePlatform&) { r.setup_url = "http://dosya.test/indir/ZEFORA_setup.exe"; },
     {kOpen, kSearching, kGetManifest, kDownloading},
     "Yalnızca https adresleri destekleniyor: http://dosya.test/indir/ZEFORA_setup.exe"},
    {"download broken off",
     [](Release& r, FakePlatform&) {
       // 600 of the 1000 bytes arrive, enough for one progress status, and then the read fails
       // with the code that the notice repeats.
       r.download.fail_at = ScriptedResponse::FailAt::kRead;
       r.download.fail_read_after = 600;
       r.download.code = 12030;
     },
     {kOpen, kSearching, kGetManifest, kDownloading, kGetSetup, kProgress},
     "İndirme kesildi (Windows hata kodu 12030)"},
    {"setup answered 206 is read in full first",
     [](Release& r, FakePlatform&) { r.download.status_code = 206; },
     {kOpen, kSearching, kGetManifest, kDownloading, kGetSetup, kProgress},
     "Kurulum dosyası indirilemedi (HTTP 206)."},
    {"setup status unreadable",
     [](Release& r, FakePlatform&) { r.download.status_code.reset(); },
     {kOpen, kSearching, kGetManifest, kDownloading, kGetSetup, kProgress},
     "Kurulum dosyası indirilemedi (HTTP 0)."},
    {"setup body empty",
     [](Release& r, FakePlatform&) {
       // Both are cleared, because serve() fills an empty body from setup. The signature field
       // still belongs to the 1000 bytes, yet the notice is about the empty file, since emptiness
       // is judged before the signature. With no block there is no progress status either.
       r.download.body.clear();
       r.setup.clear();
     },
     {kOpen, kSearching, kGetManifest, kDownloading, kGetSetup},
     "Kurulum dosyası boş indi."},
    {"signature field not base64",
     [](Release& r, FakePlatform&) { r.signature_field = "bu*base64*degil"; },
     {kOpen, kSearching, kGetManifest, kDownloading, kGetSetup, kProgress, kVerifying},
     "İmza okunamadı (base64 değil). Kurulum güvenlik gereği durduruldu."},
    {"embedded public key unreadable",
     [](Release& r, FakePlatform&) { r.public_key = "untrusted comment: x\n!!!!\n"; },
     {kOpen, kSearching, kGetManifest, kDownloading, kGetSetup, kProgress, kVerifying},
     "Gömülü public key okunamadı: Invalid encoding in minisign data"},
    {"downloaded bytes altered",
     [](Release& r, FakePlatform&) {
       // The body is copied first so that only the served bytes differ. The signature still covers
       // the unchanged setup, and one flipped bit is enough to make it fail.
       r.download.body = r.setup;
       r.download.body[500] ^= 1;
     },
     {kOpen, kSearching, kGetManifest, kDownloading, kGetSetup, kProgress, kVerifying},
     std::string(kInvalidSignatureText)},
    {"signed by another key",
     [](Release& r, FakePlatform&) {
       // The field is well formed and covers the right bytes, but the program is still built with
       // the release's own public key, so only the key mismatch can cause the refusal.
       r.signature_field = test::signature_field(test::make_test_key(), r.setup);
     },
     {kOpen, kSearching, kGetManifest, kDownloading, kGetSetup, kProgress, kVerifying},
     std::string(kInvalidSignatureText)},
    {"no temporary directory",
     [](Release&, FakePlatform& f) {
       f.files.temporary_failure = SystemError{"No such file or directory (os error 2)"};
     },
     {kOpen, kSearching, kGetManifest, kDownloading, kGetSetup, kProgress, kVerifying, kStarting},
     "Geçici klasör açılamadı: No such file or directory (os error 2)"},
    {"staged file cannot be written",
     [](Release&, FakePlatform& f) {
       // The file is opened and its first write fails. The common check on open_files then proves
       // that the handle is closed on this path too.
       f.files.write_script = {
           {WriteResult::Kind::kFailed, 0, {"No space left on device (os error 28)"}}};
     },
     {kOpen, kSearching, kGetManifest, kDownloading, kGetSetup, kProgress, kVerifying, kStarting,
      kOpenFile},
     "Dosya yazılamadı: No space left on device (os error 28)"},
    {"staged file cannot be held",
     [](Release&, FakePlatform& f) {
       // No "release" event is expected, because no hold was obtained.
       f.files.hold_failure = SystemError{"Sharing violation. (os error 32)"};
     },
     {kOpen, kSearching, kGetManifest, kDownloading, kGetSetup, kProgress, kVerifying, kStarting,
      kOpenFile, kHold},
     "Dosya yazılamadı: Sharing violation. (os error 32)"},
    {"another file under the staged name",
     [](Release&, FakePlatform& f) { f.files.hold_replaced = true; },
     {kOpen, kSearching, kGetManifest, kDownloading, kGetSetup, kProgress, kVerifying, kStarting,
      kOpenFile, kHold},
     std::string(kStagedFileChangedText)},
    {"staged file changed before it was held",
     [](Release&, FakePlatform& f) {
       // Flips a bit in the last of the 1000 bytes after they were written and before the hold.
       // The hold succeeds here, so it must be released again, and there must be no launch.
       f.files.change_before_hold = [](std::vector<std::uint8_t>& bytes) { bytes[999] ^= 1; };
     },
     {kOpen, kSearching, kGetManifest, kDownloading, kGetSetup, kProgress, kVerifying, kStarting,
      kOpenFile, kHold, kRelease},
     std::string(kStagedFileChangedText)},
    {"administrator rights refused",
     [](Release&, FakePlatform& f) { f.launcher.result = 5; },
     {kOpen, kSearching, kGetManifest, kDownloading, kGetSetup, kProgress, kVerifying, kStarting,
      kOpenFile, kHold, kLaunch, kRelease},
     std::string(kRefusedText)},
    {"setup cannot be started",
     [](Release&, FakePlatform& f) { f.launcher.result = 2; },
     {kOpen, kSearching, kGetManifest, kDownloading, kGetSetup, kProgress, kVerifying, kStarting,
      kOpenFile, kHold, kLaunch, kRelease},
     "Kurulum başlatılamadı (hata kodu 2)."},
};

TEST(SetupSequence, EachFailingStepEndsInItsNoticeAndExitCodeOne) {
  for (const FailureCase& c : kFailures) {
    SCOPED_TRACE(c.name);
    FakePlatform fakes;
    Release release;
    c.change(release, fakes);

    EXPECT_EQ(release.run(fakes), 1);

    Events expected = c.reached;
    // The window closes before the error notice appears, and the process ends after it. This tail
    // is the same for every row, so the table leaves it out.
    expected.insert(expected.end(), {"close", "error " + c.notice, "exit 1"});
    EXPECT_EQ(fakes.log.events, expected);
    EXPECT_EQ(fakes.files.open_files, 0);
    EXPECT_EQ(fakes.files.held_files, 0);
    // Rows that stop before the staged file is opened must leave no file at all. Later rows may
    // leave one, so they are exempt.
    const bool staged = std::find(c.reached.begin(), c.reached.end(), kOpenFile) != c.reached.end();
    EXPECT_TRUE(staged || fakes.files.files.empty()) << "written before the staging step";
  }
}

// Each file's status is judged before its limit: a server that answers
// otherwise than 200 gets the status text whatever length it announces, and
// a length up to the limit (while the bytes sent are few) stops nothing.
TEST(SetupSequence, StatusIsJudgedBeforeTheLimitOfEachFile) {
  enum class File { kManifest, kSetup };
  struct Case {
    File file;
    std::uint32_t status;
    std::uint64_t announced;
    std::optional<std::string> notice;  // nothing: the run succeeds
  };
  const std::string manifest_404 =
      "Sürüm bilgisi alınamadı (HTTP 404). İnternet bağlantınızı kontrol edip tekrar deneyin.";
  const std::string manifest_too_large =
      "Sürüm bilgisi alınamadı (8 MiB sınırı aşıldı). İnternet bağlantınızı kontrol edip tekrar "
      "deneyin.";
  const std::string setup_404 = "Kurulum dosyası indirilemedi (HTTP 404).";
  const std::string setup_too_large = "Kurulum dosyası indirilemedi (2 GiB sınırı aşıldı).";
  constexpr std::uint64_t k8MiB = 8388608;
  constexpr std::uint64_t k2GiB = 2147483648;
  const Case cases[] = {
      {File::kManifest, 200, k8MiB - 1, std::nullopt},
      {File::kManifest, 200, k8MiB, std::nullopt},
      {File::kManifest, 200, k8MiB + 1, manifest_too_large},
      {File::kManifest, 404, k8MiB - 1, manifest_404},
      {File::kManifest, 404, k8MiB, manifest_404},
      {File::kManifest, 404, k8MiB + 1, manifest_404},
      {File::kManifest, 404, 9 * 1048576, manifest_404},
      {File::kSetup, 200, k2GiB - 1, std::nullopt},
      {File::kSetup, 200, k2GiB, std::nullopt},
      {File::kSetup, 200, k2GiB + 1, setup_too_large},
      {File::kSetup, 200, 3 * 1073741824ull, setup_too_large},
      {File::kSetup, 404, k2GiB - 1, setup_404},
      {File::kSetup, 404, k2GiB, setup_404},
      {File::kSetup, 404, k2GiB + 1, setup_404},
      {File::kSetup, 404, 3 * 1073741824ull, setup_404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.file == File::kManifest ? "manifest " : "setup ") + std::to_string(c.status) +
                 " announcing " + std::to_string(c.announced));
    FakePlatform fakes;
    Release release;
    ScriptedResponse& answer = c.file == File::kManifest ? release.manifest : release.download;
    answer.status_code = c.status;
    answer.content_length = c.announced;

    const int exit_code = release.run(fakes);

    const Events& events = fakes.log.events;
    ASSERT_GE(events.size(), 2u);
    if (!c.notice) {
      EXPECT_EQ(exit_code, 0);
      EXPECT_EQ(events.back(), kInfo);
      continue;
    }
    EXPECT_EQ(exit_code, 1);
    EXPECT_EQ(events[events.size() - 2], "error " + *c.notice);
    EXPECT_EQ(std::find(events.begin(), events.end(), kGetSetup) != events.end(),
              c.file == File::kSetup)
        << "the setup was asked for after the manifest failed";
  }
}

// A close request ends the process at once: there is no "close" event and no notice. The "exit 0"
// event is what separates this from a success, which also gives 0.
TEST(SetupSequence, CloseRequestAtAnyDrainEndsWithZeroAndNothingMore) {
  struct Case {
    const char* name;
    std::size_t drain;  // 0: the one that opens the window, then one per status
    Events reached;
    std::deque<std::size_t> read_sizes;
  };
  // Drain 0 opens the window, 1 is the search status, 2 the download status and 3 the first block.
  // Number 4 depends on the reads: with the body in one block it is the verification status, while
  // with reads of 400, 300 and 300 bytes it is the second block.
  const Case cases[] = {
      {"as the window opens", 0, {kOpen}, {}},
      {"at the search status", 1, {kOpen, kSearching}, {}},
      {"at the download status", 2, {kOpen, kSearching, kGetManifest, kDownloading}, {}},
      {"at the first download block",
       3,
       {kOpen, kSearching, kGetManifest, kDownloading, kGetSetup, kProgress},
       {}},
      {"in the middle of the download",
       4,
       {kOpen, kSearching, kGetManifest, kDownloading, kGetSetup, kProgress, kProgress},
       {400, 300, 300}},
      {"at the verification status",
       4,
       {kOpen, kSearching, kGetManifest, kDownloading, kGetSetup, kProgress, kVerifying},
       {}},
      {"at the starting status",
       5,
       {kOpen, kSearching, kGetManifest, kDownloading, kGetSetup, kProgress, kVerifying, kStarting},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fakes;
    fakes.ui.close_request_at_drain = c.drain;
    Release release;
    release.download.read_sizes = c.read_sizes;

    EXPECT_EQ(release.run(fakes), 0);

    Events expected = c.reached;
    expected.push_back("exit 0");
    EXPECT_EQ(fakes.log.events, expected);
    EXPECT_TRUE(fakes.files.files.empty()) << "written after a close request";
    EXPECT_EQ(fakes.files.open_files, 0);
  }
}

TEST(SetupSequence, VersionTextFillsLineFileNameAndNotice) {
  struct Case {
    std::string version_member;
    std::string shown;
    std::string file_name;
  };
  // A missing version and one that is not a string both show as "bilinmiyor". The last row keeps
  // its text as it is on screen, but in the file name each slash becomes an underscore, so
  // "../2.0/x" gives ".._2.0_x" and the path stays inside the staging directory.
  const Case cases[] = {
      {"", "bilinmiyor", "ZEFORA_bilinmiyor_setup.exe"},
      {R"("version": 2, )", "bilinmiyor", "ZEFORA_bilinmiyor_setup.exe"},
      {R"("version": "../2.0/x", )", "../2.0/x", "ZEFORA_.._2.0_x_setup.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version_member);
    FakePlatform fakes;
    Release release;
    release.version_member = c.version_member;

    EXPECT_EQ(release.run(fakes), 0);

    const std::string path = "/tmp/zefora-kurulum/" + c.file_name;
    const Events& events = fakes.log.events;
    // Fatal on a mismatch, since the lines below index up to 13. The count is that of the
    // successful run.
    ASSERT_EQ(events.size(), 14u);
    EXPECT_EQ(events[3], "status ZEFORA " + c.shown + " indiriliyor… @0");
    EXPECT_EQ(events[5], "status ZEFORA " + c.shown + " indiriliyor…  0.0 / 0.0 MB @0");
    EXPECT_EQ(events[8], "open " + path);
    EXPECT_EQ(events[9], "hold " + path);
    EXPECT_EQ(events[10], "launch " + path);
    EXPECT_EQ(events[13], "info ZEFORA " + c.shown +
                              " kurulumu başlatıldı.\n\nKurulum penceresindeki adımları izleyin.");
  }
}

// The statuses that the download shows, block by block.
std::vector<Status> download_statuses(const FakeUserInterface& ui) {
  std::vector<Status> shown;
  // The first download status has no sizes in it yet, so the " MB" in the text picks out just the
  // per-block ones.
  for (const Status& s : ui.statuses)
    if (s.text.find(" MB") != std::string::npos)
      shown.push_back(s);
  return shown;
}

TEST(SetupSequence, DownloadShowsMegabytesAndPositionPerBlock) {
  const std::string line = "ZEFORA 1.4.2 indiriliyor…  ";
  FakePlatform fakes;
  fakes.ui.log_statuses = false;
  Release release;
  release.setup = setup_bytes(10485760);
  // The field made with the release covers the old 1000 bytes and would fail verification.
  release.signature_field = test::signature_field(release.key, release.setup);
  release.download.content_length = 10485760;
  // A read gives at most 65536 bytes, so 5242879 is used up over 79 full blocks and one of 65535.
  // The single byte after it lands exactly on half of the total.
  release.download.read_sizes = {5242879, 1};

  ASSERT_EQ(release.run(fakes), 0);

  const std::vector<Status> shown = download_statuses(fakes.ui);
  ASSERT_EQ(shown.size(), 161u);  // 80 blocks to 5,242,879, one byte, then 80 more
  EXPECT_EQ(shown.front(), (Status{line + "0.1 / 10.0 MB", 0}));
  // 5242879 of 10485760 bytes is just under 50 percent and is cut to 49, while the size is rounded
  // to 5.0. One byte more gives 50 with the same text.
  EXPECT_EQ(shown[79], (Status{line + "5.0 / 10.0 MB", 49}));
  EXPECT_EQ(shown[80], (Status{line + "5.0 / 10.0 MB", 50}));
  EXPECT_EQ(shown.back(), (Status{line + "10.0 / 10.0 MB", 100}));
}

TEST(SetupSequence, DownloadWithoutOrBeyondItsAnnouncedLength) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> announced;
    std::vector<std::uint32_t> positions;
    std::string last_text;
  };
  // 393216 bytes come in six blocks of 65536. Without a length the total and the position stay at
  // 0. With 262144 announced each block is worth 25, and the position runs on past 100 to 150
  // instead of stopping there; the total of 0.25 MB prints as 0.2.
  const Case cases[] = {
      {"no length", std::nullopt, {0, 0, 0, 0, 0, 0}, "0.4 / 0.0 MB"},
      {"more than announced", 262144, {25, 50, 75, 100, 125, 150}, "0.4 / 0.2 MB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fakes;
    fakes.ui.log_statuses = false;
    Release release;
    release.setup = setup_bytes(393216);
    release.signature_field = test::signature_field(release.key, release.setup);
    release.download.content_length = c.announced;

    ASSERT_EQ(release.run(fakes), 0);

    const std::vector<Status> shown = download_statuses(fakes.ui);
    std::vector<std::uint32_t> positions;
    for (const Status& s : shown)
      positions.push_back(s.position);
    EXPECT_EQ(positions, c.positions);
    EXPECT_EQ(shown.back().text, "ZEFORA 1.4.2 indiriliyor…  " + c.last_text);
  }
}

// The signature is judged on the digest taken while the bytes came, so that
// digest must be of exactly the bytes that are staged: reads of every size,
// landing in the body's reserved room or beyond it, each leaving other bytes
// past its count in its block, and a last block shorter than the rest.
TEST(SetupSequence, BytesVerifiedWhileTheyCameAreTheBytesStaged) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> announced;
  };
  for (const Case& c : {Case{"length announced", 300007}, Case{"no length", std::nullopt},
                        Case{"less announced than comes", 100000}}) {
    SCOPED_TRACE(c.name);
    FakePlatform fakes;
    fakes.ui.log_statuses = false;
    Release release;
    release.setup = setup_bytes(300007);
    release.signature_field = test::signature_field(release.key, release.setup);
    release.download.content_length = c.announced;
    // These add up to 235432 bytes, with 100000 split because it exceeds a 65536 block. The
    // remaining 64575 arrive as one last, shorter block.
    release.download.read_sizes = {1, 65536, 7, 4096, 65535, 100000, 128, 129};
    release.download.scribbles = true;

    ASSERT_EQ(release.run(fakes), 0) << fakes.log.events.back();
    EXPECT_EQ(fakes.files.files.at(std::string(kStagedPath)), release.setup);
  }
}

// Stand-ins that run out of memory at a chosen call, the way an allocation
// inside the platform layer does; every other call goes to the fakes.
enum class Exhaustion {
  kManifestTransfer,  // opening the manifest transfer's session
  kDownload,          // opening the download's session
  kStaging,           // the first call of staging
  kStart,             // starting the staged file
  kWindow,            // opening the window
  kStatus,            // every status
  kErrorNotice,
  kInfoNotice,
};

// Each transfer opens its own session, so counting the calls tells them apart: session 0 is the
// manifest's and session 1 the download's.
class ExhaustedTransport : public HttpsTransport {
 public:
  ExhaustedTransport(HttpsTransport& fake, Exhaustion at) : fake_(fake), at_(at) {}
  std::expected<std::unique_ptr<HttpsSession>, WindowsCode> open_session(
      std::string_view agent) override {
    const int session = sessions_++;
    if ((at_ == Exhaustion::kManifestTransfer && session == 0) ||
        (at_ == Exhaustion::kDownload && session == 1))
      throw std::bad_alloc();
    return fake_.open_session(agent);
  }

 private:
  HttpsTransport& fake_;
  Exhaustion at_;
  int sessions_ = 0;
};

// Runs out of memory at the first call of staging.
class ExhaustedFiles : public fakes::FakeStagingFileSystem {
 public:
  // Derives from the fake instead of wrapping it, so it has its own files and counters and shares
  // only the event log. Checks after the run must look at this object, not at the platform's
  // files.
  ExhaustedFiles(fakes::EventLog& log, Exhaustion at) : FakeStagingFileSystem(log), at_(at) {}
  std::expected<std::string, SystemError> temporary_directory() override {
    if (at_ == Exhaustion::kStaging)
      throw std::bad_alloc();
    return FakeStagingFileSystem::temporary_directory();
  }

 private:
  Exhaustion at_;
};

class ExhaustedLauncher : public SetupLauncher {
 public:
  ExhaustedLauncher(SetupLauncher& fake, Exhaustion at) : fake_(fake), at_(at) {}
  std::int64_t launch(const StagedSetup& setup) override {
    // Throws before the fake is reached, so no "launch" event is logged.
    if (at_ == Exhaustion::kStart)
      throw std::bad_alloc();
    return fake_.launch(setup);
  }

 private:
  SetupLauncher& fake_;
  Exhaustion at_;
};

class ExhaustedWindow : public ProgressWindow {
 public:
  ExhaustedWindow(std::unique_ptr<ProgressWindow> fake, Exhaustion at)
      : fake_(std::move(fake)), at_(at) {}
  void set_status(std::string_view text, std::uint32_t position) override {
    if (at_ == Exhaustion::kStatus)
      throw std::bad_alloc();
    fake_->set_status(text, position);
  }

 private:
  // The user interface below has to take the wrapped window back out when it closes.
  friend class ExhaustedUserInterface;
  std::unique_ptr<ProgressWindow> fake_;
  Exhaustion at_;
};

class ExhaustedUserInterface : public UserInterface {
 public:
  ExhaustedUserInterface(UserInterface& fake, Exhaustion at) : fake_(fake), at_(at) {}
  std::unique_ptr<ProgressWindow> open_progress_window() override {
    if (at_ == Exhaustion::kWindow)
      throw std::bad_alloc();
    return std::make_unique<ExhaustedWindow>(fake_.open_progress_window(), at_);
  }
  // Hands the fake the window it made itself. The cast holds because open_progress_window gives
  // out no other type. The window must not be null, as it is dereferenced here.
  void close_progress_window(std::unique_ptr<ProgressWindow> window) override {
    fake_.close_progress_window(std::move(static_cast<ExhaustedWindow&>(*window).fake_));
  }
  void show_error_notice(std::string_view text) override {
    if (at_ == Exhaustion::kErrorNotice)
      throw std::bad_alloc();
    fake_.show_error_notice(text);
  }
  void show_info_notice(std::string_view text) override {
    if (at_ == Exhaustion::kInfoNotice)
      throw std::bad_alloc();
    fake_.show_info_notice(text);
  }

 private:
  UserInterface& fake_;
  Exhaustion at_;
};

// The events are the full expected list after filtering, including the ending, unlike the failure
// table, which leaves its tail to the test.
struct ExhaustionCase {
  const char* name;
  Exhaustion at;
  std::function<void(Release&)> change;  // may be empty
  int exit_code;
  Events events;
};

// Where a step runs out of memory, the run ends with 1 and that step's usual error text. Where the
// user interface does, the exit code is what it would have been anyway: 0 for a good release, and
// 1 for the 404 in the last row, whose notice is simply absent. Without a window there are no
// statuses and no "close" event.
const ExhaustionCase kExhaustions[] = {
    {"manifest transfer",
     Exhaustion::kManifestTransfer,
     {},
     1,
     {kOpen, kSearching, "close", "error İndirme kesildi (Windows hata kodu 8)", "exit 1"}},
    {"download",
     Exhaustion::kDownload,
     {},
     1,
     {kOpen, kSearching, kGetManifest, kDownloading, "close",
      "error İndirme kesildi (Windows hata kodu 8)", "exit 1"}},
    {"staging",
     Exhaustion::kStaging,
     {},
     1,
     {kOpen, kSearching, kGetManifest, kDownloading, kGetSetup, kProgress, kVerifying, kStarting,
      "close", "error Dosya yazılamadı: out of memory", "exit 1"}},
    {"launch",
     Exhaustion::kStart,
     {},
     1,
     {kOpen, kSearching, kGetManifest, kDownloading, kGetSetup, kProgress, kVerifying, kStarting,
      kOpenFile, "close", "error Kurulum başlatılamadı (hata kodu 8).", "exit 1"}},
    // The user interface never stops the setup.
    {"window",
     Exhaustion::kWindow,
     {},
     0,
     {kGetManifest, kGetSetup, kOpenFile, kLaunch, std::string(kInfo)}},
    {"every status",
     Exhaustion::kStatus,
     {},
     0,
     {kOpen, kGetManifest, kGetSetup, kOpenFile, kLaunch, "close", std::string(kInfo)}},
    {"information notice",
     Exhaustion::kInfoNotice,
     {},
     0,
     {kOpen, kSearching, kGetManifest, kDownloading, kGetSetup, kProgress, kVerifying, kStarting,
      kOpenFile, kLaunch, "close"}},
    {"error notice",
     Exhaustion::kErrorNotice,
     [](Release& r) { r.manifest.status_code = 404; },
     1,
     {kOpen, kSearching, kGetManifest, "close", "exit 1"}},
};

// The events of the kinds the table below names: the window, its statuses,
// the transfers, the staged file's opening, the start, the notices, the end.
Events named_events(const Events& events) {
  Events named;
  for (const std::string& event : events) {
    // An event without a space, such as "close", is its own kind, because substr takes the whole
    // string when find gives npos. "open" covers both the window and the staged file; "hold" and
    // "release" are dropped.
    const std::string kind = event.substr(0, event.find(' '));
    for (const char* wanted : {"open", "status", "get", "launch", "close", "error", "info", "exit"})
      if (kind == wanted)
        named.push_back(event);
  }
  return named;
}

TEST(SetupSequence, MemoryRunningOutEndsTheStepWithItsTextAndNeverStopsTheUserInterface) {
  for (const ExhaustionCase& c : kExhaustions) {
    SCOPED_TRACE(c.name);
    FakePlatform fakes;
    Release release;
    if (c.change)
      c.change(release);
    release.serve(fakes.transport);
    ExhaustedUserInterface ui(fakes.ui, c.at);
    ExhaustedTransport transport(fakes.transport, c.at);
    ExhaustedFiles files(fakes.log, c.at);
    ExhaustedLauncher launcher(fakes.launcher, c.at);
    // There is no catch around the call below: with this process end the exit code comes back as
    // the return value, even in rows whose events finish with "exit 1". A std::bad_alloc that
    // escaped the sequence would fail the test.
    fakes::ReturningProcessEnd process(fakes.log);

    const int exit_code = run_setup_sequence(SetupPlatform{ui, transport, files, launcher, process},
                                             release.settings());

    EXPECT_EQ(exit_code, c.exit_code);
    EXPECT_EQ(named_events(fakes.log.events), c.events);
    EXPECT_EQ(files.open_files, 0);
  }
}

}  // namespace
}  // namespace zefora
