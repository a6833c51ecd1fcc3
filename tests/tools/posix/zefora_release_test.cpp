#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "http/posix/curl_transport.hpp"
#include "support/file_bytes.hpp"
#include "support/https_server_fixture.hpp"
#include "support/minisign_signer.hpp"
#include "support/minisign_tool.hpp"
#include "support/verification_case.hpp"
#include "zefora-release/manifest_text.hpp"
#include "zefora-release/release_tool.hpp"

namespace zefora {
namespace {

namespace fs = std::filesystem;

using test::kInvalidSignatureText;
const std::string kMakeRefused = "zefora-release make: refused; the setup would stop with:\n";

using test::bytes_of;

using test::read_file;

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& arg : args)
    out += " [" + arg + "]";
  return out;
}

// A manifest written by hand, so that the tests do not lean on the tool's own writer.
std::string manifest_json(std::string_view version, std::string_view url,
                          std::string_view signature_field) {
  return "{\"version\": \"" + std::string(version) +
         "\", \"platforms\": {\"windows-x86_64\": " + "{\"url\": \"" + std::string(url) +
         "\", \"signature\": \"" + std::string(signature_field) + "\"}}}\n";
}

struct Ran {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Keys, setup files and signatures made once by the real minisign tool.
class ReleaseToolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto made = test::MinisignWorkspace::create();
    ASSERT_TRUE(made) << made.error();
    workspace_.emplace(std::move(*made));
    auto key = workspace_->make_key_pair("release");
    ASSERT_TRUE(key) << key.error();
    key_ = *key;
    auto other = workspace_->make_key_pair("other");
    ASSERT_TRUE(other) << other.error();
    other_key_ = *other;

    // Several transfer blocks long, so that a download shows progress.
    setup_bytes_.resize(300000);
    for (std::size_t i = 0; i < setup_bytes_.size(); ++i) {
      setup_bytes_[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    auto setup = workspace_->write_file("setup.exe", setup_bytes_);
    ASSERT_TRUE(setup) << setup.error();
    setup_ = *setup;
    sign(key_, setup_, false, good_minisig_);
    sign(key_, setup_, true, legacy_minisig_);
    sign(other_key_, setup_, false, other_minisig_);

    auto tampered_bytes = setup_bytes_;
    tampered_bytes[5] ^= 0x01;
    auto tampered = workspace_->write_file("tampered.exe", tampered_bytes);
    ASSERT_TRUE(tampered) << tampered.error();
    tampered_ = *tampered;

    auto empty = workspace_->write_file("empty.exe", {});
    ASSERT_TRUE(empty) << empty.error();
    empty_ = *empty;
    sign(key_, empty_, false, empty_minisig_);

    auto broken_key = workspace_->write_file("broken.pub", bytes_of("untrusted comment: x\nRWQ\n"));
    ASSERT_TRUE(broken_key) << broken_key.error();
    broken_key_ = *broken_key;
  }

  static void TearDownTestSuite() { workspace_.reset(); }

  static void sign(const test::MinisignKeyFiles& key, const fs::path& file, bool legacy,
                   fs::path& minisig) {
    auto text = workspace_->sign_file(key, file, "zefora test release", legacy);
    ASSERT_TRUE(text) << text.error();
    const std::string name = file.filename().string() + (legacy ? ".legacy" : "") + "." +
                             key.public_key_file.stem().string() + ".minisig";
    auto written = workspace_->write_file(name, bytes_of(*text));
    ASSERT_TRUE(written) << written.error();
    minisig = *written;
  }

  static std::string field_of(const fs::path& minisig) {
    return test::base64_encode(bytes_of(read_file(minisig)));
  }

  // A file in the workspace under a name of this test, so tests never share a file.
  static fs::path write(std::string_view name, std::string_view content) {
    const std::string unique =
        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
        std::string(name);
    auto written = workspace_->write_file(unique, bytes_of(content));
    EXPECT_TRUE(written) << written.error();
    return written ? *written : fs::path();
  }

  static fs::path folder() { return workspace_->folder(); }

  Ran run(const std::vector<std::string>& args, bool redraw_progress = false) {
    std::ostringstream out;
    std::ostringstream err;
    const ReleaseToolContext context{*transport_, default_url_, redraw_progress};
    Ran ran;
    ran.exit_code = run_release_tool(args, context, out, err);
    ran.out = out.str();
    ran.err = err.str();
    return ran;
  }

  std::unique_ptr<HttpsTransport> transport_ = make_curl_transport();
  std::string default_url_ = "https://a..invalid/surum/latest.json";

  static inline std::optional<test::MinisignWorkspace> workspace_;
  static inline test::MinisignKeyFiles key_;
  static inline test::MinisignKeyFiles other_key_;
  static inline std::vector<std::uint8_t> setup_bytes_;
  static inline fs::path setup_, tampered_, empty_, broken_key_;
  static inline fs::path good_minisig_, legacy_minisig_, other_minisig_, empty_minisig_;
};

TEST_F(ReleaseToolTest, CheckPrintsTheReleaseOrTheSetupsText) {
  struct Row {
    std::string manifest;
    int exit_code;
    std::string out;
  };
  const std::vector<Row> rows = {
      {manifest_json("1.4.2", "https://h/z.exe", "QUJD"), 0,
       "version: 1.4.2\nurl: https://h/z.exe\nsignature: QUJD\n"},
      {"{\"version\": \"1.4\\u002e2 \\\"rc\\\"\", \"platforms\": {\"windows-x86_64\": "
       "{\"url\": \"\", \"signature\": \"\"}}}",
       0, "version: 1.4.2 \"rc\"\nurl: \nsignature: \n"},
      {"{\"platforms\": {\"windows-x86_64\": {\"url\": \"u\", \"signature\": \"s\"}}}", 0,
       "version: bilinmiyor\nurl: u\nsignature: s\n"},
      {"", 1, "Sürüm bilgisi okunamadı: EOF while parsing a value at line 1 column 0\n"},
      {"\xEF\xBB\xBF{}", 1, "Sürüm bilgisi okunamadı: expected value at line 1 column 1\n"},
      {manifest_json("1", "u", "s") + "{}", 1,
       "Sürüm bilgisi okunamadı: trailing characters at line 2 column 1\n"},
      {"{\"version\": \"1\", \"platforms\": {\"windows-x86_64\": {\"signature\": \"s\"}}}", 1,
       "Sürüm bilgisinde Windows kurulum bağlantısı yok.\n"},
      {"{\"platforms\": {\"windows-x86_64\": {\"url\": \"u\"}}}", 1,
       "Sürüm bilgisinde imza yok. Güvenlik gereği kurulum durduruldu.\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("manifest: " + row.manifest);
    const Ran ran = run({"check", write("manifest.json", row.manifest).string()});
    EXPECT_EQ(ran.exit_code, row.exit_code);
    EXPECT_EQ(ran.out, row.out);
    EXPECT_EQ(ran.err, "");
  }
}

TEST_F(ReleaseToolTest, VerifyGivesTheSetupsVerdict) {
  const std::string good = field_of(good_minisig_);
  struct Row {
    std::string what;
    std::string manifest;
    fs::path setup;
    fs::path key;
    std::string out;
  };
  const std::vector<Row> rows = {
      {"good release", manifest_json("1", "https://h/z.exe", good), setup_, key_.public_key_file,
       "OK\n"},
      {"signature field with line breaks and blanks",
       manifest_json("1", "u", good.substr(0, 20) + "\\r\\n " + good.substr(20)), setup_,
       key_.public_key_file, "OK\n"},
      {"tampered file", manifest_json("1", "u", good), tampered_, key_.public_key_file,
       kInvalidSignatureText + "\n"},
      {"legacy signature", manifest_json("1", "u", field_of(legacy_minisig_)), setup_,
       key_.public_key_file, kInvalidSignatureText + "\n"},
      {"another key's signature", manifest_json("1", "u", field_of(other_minisig_)), setup_,
       key_.public_key_file, kInvalidSignatureText + "\n"},
      {"checked against the other key", manifest_json("1", "u", good), setup_,
       other_key_.public_key_file, kInvalidSignatureText + "\n"},
      {"field not base64", manifest_json("1", "u", "QUJD\\tREVG"), setup_, key_.public_key_file,
       "İmza okunamadı (base64 değil). Kurulum güvenlik gereği durduruldu.\n"},
      {"field not UTF-8", manifest_json("1", "u", "//4="), setup_, key_.public_key_file,
       "İmza okunamadı. Kurulum güvenlik gereği durduruldu.\n"},
      {"empty field", manifest_json("1", "u", ""), setup_, key_.public_key_file,
       "İmza çözülemedi: Invalid encoding in minisign data\n"},
      {"broken key file", manifest_json("1", "u", good), setup_, broken_key_,
       "Gömülü public key okunamadı: Invalid encoding in minisign data\n"},
      {"empty setup file, validly signed", manifest_json("1", "u", field_of(empty_minisig_)),
       empty_, key_.public_key_file, "Kurulum dosyası boş indi.\n"},
      {"manifest without signature", "{\"platforms\": {\"windows-x86_64\": {\"url\": \"u\"}}}",
       setup_, key_.public_key_file,
       "Sürüm bilgisinde imza yok. Güvenlik gereği kurulum durduruldu.\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Ran ran =
        run({"verify", "--public-key", row.key.string(), "--manifest",
             write("manifest.json", row.manifest).string(), "--setup", row.setup.string()});
    EXPECT_EQ(ran.exit_code, row.out == "OK\n" ? 0 : 1);
    EXPECT_EQ(ran.out, row.out);
    EXPECT_EQ(ran.err, "");
  }
}

TEST_F(ReleaseToolTest, MadeManifestsPassCheckAndVerify) {
  struct Row {
    std::string version;
    std::string url;
    std::string shown_version;  // as check prints them: nothing that drives a terminal
    std::string shown_url;
  };
  const std::vector<Row> rows = {
      {"1.4.2", "https://guncelleme.example/dosyalar/ZEFORA_1.4.2_setup.exe", "1.4.2",
       "https://guncelleme.example/dosyalar/ZEFORA_1.4.2_setup.exe"},
      {"2.0 \"beta\" \\ şğüİ", "https://[2001:db8::1]:8443/a?x=1&y=\"2\"#top",
       "2.0 \"beta\" \\ şğüİ", "https://[2001:db8::1]:8443/a?x=1&y=\"2\"#top"},
      {"tab\tline\nend\x01", "https://h:0443/", "tab\\x09line\\x0aend\\x01", "https://h:0443/"},
      {"1.4.2\x1b[2J\u202e\x7f", "https://h/\x1b]0;x\x07.exe", "1.4.2\\x1b[2J\\u202e\\x7f",
       "https://h/\\x1b]0;x\\x07.exe"},
      {"", "https://h", "", "https://h"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("version " + row.version + ", url " + row.url);
    const fs::path output = folder() / "made.json";
    fs::remove(output);
    const std::vector<std::string> make = {"make",
                                           "--version",
                                           row.version,
                                           "--url",
                                           row.url,
                                           "--minisig",
                                           good_minisig_.string(),
                                           "--setup",
                                           setup_.string(),
                                           "--public-key",
                                           key_.public_key_file.string()};
    const Ran to_stdout = run(make);
    EXPECT_EQ(to_stdout.exit_code, 0) << to_stdout.err;
    EXPECT_EQ(to_stdout.err, "");

    auto to_file = make;
    to_file.insert(to_file.end(), {"--output", output.string()});
    const Ran written = run(to_file);
    EXPECT_EQ(written.exit_code, 0) << written.err;
    EXPECT_EQ(written.out, "");
    EXPECT_EQ(read_file(output), to_stdout.out);
    EXPECT_EQ(fs::status(output).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);

    const Ran checked = run({"check", output.string()});
    EXPECT_EQ(checked.exit_code, 0);
    EXPECT_EQ(checked.out, "version: " + row.shown_version + "\nurl: " + row.shown_url +
                               "\nsignature: " + field_of(good_minisig_) + "\n");
    const Ran verified = run({"verify", "--public-key", key_.public_key_file.string(), "--manifest",
                              output.string(), "--setup", setup_.string()});
    EXPECT_EQ(verified.exit_code, 0);
    EXPECT_EQ(verified.out, "OK\n");
  }
}

TEST_F(ReleaseToolTest, MakeRefusesWhatTheSetupWouldRefuseAndWritesNothing) {
  const std::string not_utf8_minisig = write("bytes.minisig", "\xFF\xFE\n").string();
  const std::string not_minisig = write("text.minisig", "hello\n").string();
  struct Row {
    std::string what;
    std::vector<std::string> args;  // after the fixed --output
    std::string err;
  };
  const auto with = [&](std::string version, std::string url, std::string minisig) {
    return std::vector<std::string>{"--version",    std::move(version), "--url",
                                    std::move(url), "--minisig",        std::move(minisig)};
  };
  const auto verified = [&](std::vector<std::string> args, const fs::path& setup,
                            const fs::path& key) {
    args.insert(args.end(), {"--setup", setup.string(), "--public-key", key.string()});
    return args;
  };
  const std::string good = good_minisig_.string();
  const std::string url = "https://h/z.exe";
  const std::vector<Row> rows = {
      {"http address", with("1", "http://h/z.exe", good),
       kMakeRefused + "Yalnızca https adresleri destekleniyor: http://h/z.exe\n"},
      {"capital scheme", with("1", "HTTPS://h/z.exe", good),
       kMakeRefused + "Yalnızca https adresleri destekleniyor: HTTPS://h/z.exe\n"},
      {"empty authority", with("1", "https:///z.exe", good),
       kMakeRefused + "Adres okunamadı: https:///z.exe\n"},
      {"port too large", with("1", "https://h:65536/z.exe", good),
       kMakeRefused + "Geçersiz port\n"},
      {"version not UTF-8", with("1\xFF", url, good),
       kMakeRefused + "Sürüm bilgisi okunamadı: invalid unicode code point at line 2 column 17\n"},
      {"signature file not UTF-8", with("1", url, not_utf8_minisig),
       kMakeRefused + "İmza okunamadı. Kurulum güvenlik gereği durduruldu.\n"},
      {"signature file not a signature", with("1", url, not_minisig),
       kMakeRefused + "İmza çözülemedi: Invalid encoding in minisign data\n"},
      {"legacy signature", with("1", url, legacy_minisig_.string()),
       "zefora-release make: refused; the signature was made without prehashing (minisign -l), "
       "and the setup accepts prehashed signatures only\n"},
      {"tampered setup", verified(with("1", url, good), tampered_, key_.public_key_file),
       kMakeRefused + kInvalidSignatureText + "\n"},
      {"another key", verified(with("1", url, good), setup_, other_key_.public_key_file),
       kMakeRefused + kInvalidSignatureText + "\n"},
      {"broken key", verified(with("1", url, good), setup_, broken_key_),
       kMakeRefused + "Gömülü public key okunamadı: Invalid encoding in minisign data\n"},
      {"empty setup",
       verified(with("1", url, empty_minisig_.string()), empty_, key_.public_key_file),
       kMakeRefused + "Kurulum dosyası boş indi.\n"},
      // With the setup file at hand the setup's checks run in the setup's order.
      {"empty setup and a signature that cannot be read",
       verified(with("1", url, not_minisig), empty_, key_.public_key_file),
       kMakeRefused + "Kurulum dosyası boş indi.\n"},
      {"broken key and a legacy signature",
       verified(with("1", url, legacy_minisig_.string()), setup_, broken_key_),
       kMakeRefused + "Gömülü public key okunamadı: Invalid encoding in minisign data\n"},
      {"legacy signature of the setup",
       verified(with("1", url, legacy_minisig_.string()), setup_, key_.public_key_file),
       kMakeRefused + kInvalidSignatureText + "\n"},
  };
  const fs::path output = folder() / "refused.json";
  const fs::path existing = folder() / "existing.json";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what + ":" + joined(row.args));
    for (const fs::path& target : {output, existing}) {
      fs::remove(output);
      std::ofstream(existing, std::ios::trunc) << "old";
      auto args = row.args;
      args.insert(args.begin(), "make");
      args.insert(args.end(), {"--output", target.string()});
      const Ran ran = run(args);
      EXPECT_EQ(ran.exit_code, 1);
      EXPECT_EQ(ran.err, row.err);
      EXPECT_EQ(ran.out, "");
      EXPECT_FALSE(fs::exists(output));
      EXPECT_EQ(read_file(existing), "old");
    }
  }
  // No temporary file was left beside the outputs either.
  for (const auto& entry : fs::directory_iterator(folder())) {
    EXPECT_EQ(entry.path().filename().string().find(".json."), std::string::npos) << entry.path();
  }
}

TEST_F(ReleaseToolTest, UsageErrorsExitTwoWithTheUsage) {
  struct Row {
    std::vector<std::string> args;
    std::string first_line;
  };
  const std::string m = "m.json";
  const std::vector<Row> rows = {
      {{}, "zefora-release: no command given"},
      {{"publish"}, "zefora-release: unknown command publish"},
      {{"check"}, "zefora-release check: expects exactly one MANIFEST file"},
      {{"check", "a.json", "b.json"}, "zefora-release check: expects exactly one MANIFEST file"},
      {{"check", "--strict", "a.json"}, "zefora-release check: unknown option --strict"},
      {{"check", "-v", "a.json"}, "zefora-release check: unknown option -v"},
      {{"verify", "--manifest", m, "--setup", "s"}, "zefora-release verify: missing --public-key"},
      {{"verify", "--manifest", m, "--public-key", "k"}, "zefora-release verify: missing --setup"},
      {{"verify", "--manifest"}, "zefora-release verify: option --manifest needs a value"},
      {{"verify", "--manifest", m, "--setup", "s", "--public-key", "k", "extra"},
       "zefora-release verify: unexpected argument extra"},
      {{"make", "--url", "u", "--minisig", "s"}, "zefora-release make: missing --version"},
      {{"make", "--version", "1", "--version=2", "--url", "u", "--minisig", "s"},
       "zefora-release make: option --version is given twice"},
      {{"make", "--version", "1", "--url", "u", "--minisig", "s", "--setup", "f"},
       "zefora-release make: --setup and --public-key go together"},
      {{"make", "--version", "1", "--url", "u", "--minisig", "s", "--public-key", "k"},
       "zefora-release make: --setup and --public-key go together"},
      {{"preflight"}, "zefora-release preflight: missing --public-key"},
      {{"preflight", "--public-key", "k", "https://a/", "https://b/"},
       "zefora-release preflight: expects at most one URL"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(joined(row.args));
    const Ran ran = run(row.args);
    EXPECT_EQ(ran.exit_code, 2);
    EXPECT_EQ(ran.out, "");
    const std::size_t line_end = ran.err.find('\n');
    EXPECT_EQ(ran.err.substr(0, line_end), row.first_line);
    EXPECT_TRUE(ran.err.substr(line_end + 1).starts_with("usage: zefora-release ")) << ran.err;
  }
}

TEST_F(ReleaseToolTest, FilesThatCannotBeReadExitTwo) {
  const std::string missing = (folder() / "missing").string();
  const std::string dir = folder().string();
  const std::string manifest = write("manifest.json", manifest_json("1", "u", "s")).string();
  const std::string key = key_.public_key_file.string();
  const std::string setup = setup_.string();
  const std::string good = good_minisig_.string();
  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Row> rows = {
      {{"check", missing},
       "zefora-release check: cannot read the manifest file " + missing +
           ": No such file or directory\n"},
      {{"check", dir},
       "zefora-release check: cannot read the manifest file " + dir + ": Is a directory\n"},
      {{"verify", "--public-key", missing, "--manifest", manifest, "--setup", setup},
       "zefora-release verify: cannot read the public key file " + missing +
           ": No such file or directory\n"},
      {{"verify", "--public-key", key, "--manifest", manifest, "--setup", dir},
       "zefora-release verify: cannot read the setup file " + dir + ": Is a directory\n"},
      {{"make", "--version", "1", "--url", "https://h/", "--minisig", missing},
       "zefora-release make: cannot read the signature file " + missing +
           ": No such file or directory\n"},
      {{"make", "--version", "1", "--url", "https://h/", "--minisig", good, "--output",
        missing + "/made.json"},
       "zefora-release make: cannot write " + missing + "/made.json: No such file or directory\n"},
      {{"make", "--version", "1", "--url", "https://h/", "--minisig", good, "--output", dir},
       "zefora-release make: cannot write " + dir + ": Is a directory\n"},
      {{"preflight", "--public-key", missing, "https://127.0.0.1:1/surum/latest.json"},
       "zefora-release preflight: cannot read the public key file " + missing +
           ": No such file or directory\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(joined(row.args));
    const Ran ran = run(row.args);
    EXPECT_EQ(ran.exit_code, 2);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, row.err);
  }
  // Standard output that cannot take the manifest, as on a full disk.
  std::ostream broken(nullptr);
  std::ostringstream err;
  const std::vector<std::string> make = {"--version",  "1",         "--url",
                                         "https://h/", "--minisig", good};
  EXPECT_EQ(release_make(make, broken, err), 2);
  EXPECT_EQ(err.str(), "zefora-release make: cannot write the manifest to standard output\n");

  // The failed write over the folder left no temporary file beside it.
  const std::string stem = folder().filename().string() + ".";
  for (const auto& entry : fs::directory_iterator(folder().parent_path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(stem)) << entry.path();
  }
}

TEST(ManifestText, EscapesAndEncodes) {
  struct Row {
    std::string text;
    std::string json;
  };
  const std::vector<Row> rows = {
      {"", "\"\""},
      {"a\"b\\c/d", "\"a\\\"b\\\\c/d\""},
      {std::string("\b\f\n\r\t\x01\x1f\x7f", 8), "\"\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\""},
      {std::string("nul\0end", 7), "\"nul\\u0000end\""},
      {"şİ…", "\"şİ…\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    EXPECT_EQ(json_string(row.text), row.json);
  }
  const std::vector<std::pair<std::string, std::string>> base64 = {
      {"", ""},
      {"A", "QQ=="},
      {"AB", "QUI="},
      {"ABC", "QUJD"},
      {std::string("\xFF\xFE\xFD\x00", 4), "//79AA=="}};
  for (const auto& [plain, encoded] : base64) {
    SCOPED_TRACE(encoded);
    EXPECT_EQ(encode_base64(bytes_of(plain)), encoded);
  }
}

// preflight against a real HTTPS server on loopback, through the setup's own transfer.
class PreflightTest : public ReleaseToolTest {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("SSL_CERT_FILE"))
      saved_cert_file_ = old;
    ::setenv("SSL_CERT_FILE", (test::test_certificates() / "ca.pem").c_str(), 1);
  }
  void TearDown() override {
    if (saved_cert_file_) {
      ::setenv("SSL_CERT_FILE", saved_cert_file_->c_str(), 1);
    } else {
      ::unsetenv("SSL_CERT_FILE");
    }
  }

  // Manifest routes whose setup URLs point back at `server`, and the files they name.
  static std::string routes(const test::HttpsServer& server) {
    const std::string good = field_of(good_minisig_);
    const auto manifest = [&](std::string_view url, std::string_view version = "1.4.2") {
      return "{\"body_text\": " + json_string(manifest_json(version, url, good)) + "}";
    };
    const auto file = [](const fs::path& path) {
      return "{\"body_file\": " + json_string(path.string()) + "}";
    };
    const std::string plain_setup =
        "http://127.0.0.1:" + std::to_string(server.port()) + "/setup.exe";
    const std::vector<std::pair<std::string, std::string>> table = {
        {"/surum/latest.json", manifest(server.url("/setup.exe"))},
        {"/good.json", manifest(server.url("/setup.exe"))},
        {"/tampered.json", manifest(server.url("/tampered.exe"))},
        {"/gone.json", manifest(server.url("/gone.exe"))},
        {"/empty.json", manifest(server.url("/empty.exe"))},
        {"/chunked.json", manifest(server.url("/chunked.exe"))},
        {"/moved.json", manifest(server.url("/moved.exe"))},
        {"/to-http.json", manifest(server.url("/to-http.exe"))},
        {"/http-url.json", manifest(plain_setup)},
        // Members that hold terminal controls, written as JSON escapes.
        {"/hostile.json", manifest(server.url("/setup.exe"), kHostileVersionJson)},
        {"/hostile-url.json", manifest(plain_setup + "\\u001b[2J", kHostileVersionJson)},
        {"/setup.exe", file(setup_)},
        {"/tampered.exe", file(tampered_)},
        {"/empty.exe", file(empty_)},
        {"/chunked.exe",
         "{\"body_file\": " + json_string(setup_.string()) + ", \"length\": \"none\"}"},
        {"/moved.exe",
         "{\"status\": 302, \"location\": " + json_string(server.url("/setup.exe")) + "}"},
        {"/to-http.exe", "{\"status\": 302, \"location\": " + json_string(plain_setup) + "}"},
    };
    std::string out = "{\"routes\": {";
    for (const auto& [path, route] : table) {
      if (out.back() != '{')
        out += ", ";
      out += json_string(path) + ": " + route;
    }
    return out + "}}";
  }

  static constexpr std::string_view kHostileVersionJson = "1.4.2\\u001b]0;x\\u0007\\u202e";
  static constexpr std::string_view kHostileVersionShown = "1.4.2\\x1b]0;x\\x07\\u202e";

  std::optional<std::string> saved_cert_file_;
};

TEST_F(PreflightTest, ReportsEachStepAsTheSetupWouldSeeIt) {
  test::HttpsServer server(R"({"routes": {}})");
  server.set_routes(routes(server));
  default_url_ = server.url("/surum/latest.json");
  // Its certificate comes from a CA the transfer does not trust.
  test::HttpsServerOptions untrusted_options;
  untrusted_options.untrusted = true;
  test::HttpsServer untrusted(R"({"routes": {}})", untrusted_options);

  const std::string manifest_ok = "manifest: OK (version 1.4.2)\n";
  const std::string download_ok = "download: OK (0.3 MB, 300000 bytes)\n";
  const std::string plain_setup =
      "http://127.0.0.1:" + std::to_string(server.port()) + "/setup.exe";
  struct Row {
    std::string what;
    std::string url;  // empty: the built-in address
    int exit_code;
    std::string out;
  };
  const std::vector<Row> rows = {
      {"good release", server.url("/good.json"), 0, manifest_ok + download_ok + "signature: OK\n"},
      {"built-in address", "", 0, manifest_ok + download_ok + "signature: OK\n"},
      {"redirect to another https path", server.url("/moved.json"), 0,
       manifest_ok + download_ok + "signature: OK\n"},
      {"tampered file", server.url("/tampered.json"), 1,
       manifest_ok + download_ok + "signature: FAILED\n" + kInvalidSignatureText + "\n"},
      {"setup answered 404", server.url("/gone.json"), 1,
       manifest_ok + "download: FAILED\nKurulum dosyası indirilemedi (HTTP 404).\n"},
      {"setup answered with an empty body", server.url("/empty.json"), 1,
       manifest_ok + "download: FAILED\nKurulum dosyası boş indi.\n"},
      {"redirect to http", server.url("/to-http.json"), 1,
       manifest_ok + "download: FAILED\n" +
           std::string("Kurulum dosyası indirilemedi (HTTP 302).") + "\n"},
      {"setup address is http", server.url("/http-url.json"), 1,
       manifest_ok + "download: FAILED\nYalnızca https adresleri destekleniyor: " + plain_setup +
           "\n"},
      {"version and refused address with terminal controls", server.url("/hostile-url.json"), 1,
       "manifest: OK (version " + std::string(kHostileVersionShown) +
           ")\ndownload: FAILED\nYalnızca https adresleri destekleniyor: " + plain_setup +
           "\\x1b[2J\n"},
      {"untrusted certificate", untrusted.url("/good.json"), 1,
       "manifest: FAILED\nİstek gönderilemedi (Windows hata kodu 12175)\n"},
      {"manifest answered 404", server.url("/nothing.json"), 1,
       "manifest: FAILED\nSürüm bilgisi alınamadı (HTTP 404). İnternet bağlantınızı kontrol edip "
       "tekrar deneyin.\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<std::string> args = {"preflight", "--public-key", key_.public_key_file.string()};
    if (!row.url.empty())
      args.push_back(row.url);
    const Ran ran = run(args);
    EXPECT_EQ(ran.exit_code, row.exit_code);
    EXPECT_EQ(ran.out, row.out);
    EXPECT_TRUE(ran.err.starts_with("Son sürüm aranıyor…\n")) << ran.err;
  }
}

TEST_F(PreflightTest, ShowsTheDownloadProgressOnStderr) {
  test::HttpsServer server(R"({"routes": {}})");
  server.set_routes(routes(server));
  struct Row {
    std::string manifest_path;
    bool redraw;
    std::string last_progress_line;
    std::string version = "1.4.2";  // as shown
  };
  const std::string hostile(kHostileVersionShown);
  const std::vector<Row> rows = {
      {"/good.json", false, "ZEFORA 1.4.2 indiriliyor…  0.3 / 0.3 MB  %100\n"},
      // No announced length: no percentage, and the total reads 0.0.
      {"/chunked.json", false, "ZEFORA 1.4.2 indiriliyor…  0.3 / 0.0 MB\n"},
      // On a terminal the line is redrawn in place and ended once the transfer is over.
      {"/good.json", true, "\rZEFORA 1.4.2 indiriliyor…  0.3 / 0.3 MB  %100\x1b[K\n"},
      // A version from outside never drives the terminal.
      {"/hostile.json", false, "ZEFORA " + hostile + " indiriliyor…  0.3 / 0.3 MB  %100\n",
       hostile},
      {"/hostile.json", true, "\rZEFORA " + hostile + " indiriliyor…  0.3 / 0.3 MB  %100\x1b[K\n",
       hostile},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.manifest_path + (row.redraw ? " redrawn" : ""));
    const Ran ran = run(
        {"preflight", "--public-key", key_.public_key_file.string(), server.url(row.manifest_path)},
        row.redraw);
    ASSERT_EQ(ran.exit_code, 0) << ran.out;
    EXPECT_TRUE(
        ran.err.starts_with("Son sürüm aranıyor…\nZEFORA " + row.version + " indiriliyor…\n"))
        << ran.err;
    EXPECT_TRUE(ran.err.ends_with(row.last_progress_line + "İmza doğrulanıyor…\n")) << ran.err;
    // Off a terminal at most one line per ten percent, plus the last.
    EXPECT_LE(std::count(ran.err.begin(), ran.err.end(), '\n'), 3 + 11) << ran.err;
  }
}

TEST_F(PreflightTest, TheBuiltProgramChecksAPublishedRelease) {
  test::HttpsServer server(R"({"routes": {}})");
  server.set_routes(routes(server));
  struct Row {
    std::string manifest_path;
    int exit_code;
    std::string ending;  // standard output and error together
  };
  const std::vector<Row> rows = {
      {"/good.json", 0, "download: OK (0.3 MB, 300000 bytes)\nİmza doğrulanıyor…\nsignature: OK\n"},
      {"/tampered.json", 1,
       "download: OK (0.3 MB, 300000 bytes)\nİmza doğrulanıyor…\nsignature: FAILED\n" +
           kInvalidSignatureText + "\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.manifest_path);
    const auto ran = test::run_program(ZEFORA_RELEASE_TOOL,
                                       {"preflight", "--public-key", key_.public_key_file.string(),
                                        server.url(row.manifest_path)});
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(ran->exit_code, row.exit_code);
    EXPECT_TRUE(ran->output.starts_with("Son sürüm aranıyor…\nmanifest: OK (version 1.4.2)\n"))
        << ran->output;
    EXPECT_TRUE(ran->output.ends_with(row.ending)) << ran->output;
  }
}

// The executable itself: arguments, exit codes and what reaches its output.
TEST_F(ReleaseToolTest, TheBuiltProgramRunsTheCommands) {
  // Larger than any read block and not a multiple of one.
  std::vector<std::uint8_t> large(24 * 1024 * 1024 + 3);
  for (std::size_t i = 0; i < large.size(); ++i)
    large[i] = static_cast<std::uint8_t>(i ^ (i >> 9));
  auto large_file = workspace_->write_file("large.exe", large);
  ASSERT_TRUE(large_file) << large_file.error();
  fs::path large_minisig;
  sign(key_, *large_file, false, large_minisig);

  const std::string url = "https://h/ZEFORA_9.9_setup.exe";
  const std::string manifest = release_manifest_text("9.9", url, field_of(large_minisig));
  const std::string manifest_file = write("manifest.json", manifest).string();
  const std::string missing = (folder() / "missing.json").string();
  const std::string key = key_.public_key_file.string();
  struct Row {
    std::vector<std::string> args;
    int exit_code;
    std::string output;  // standard output and error together
  };
  const std::vector<Row> rows = {
      {{"check", manifest_file},
       0,
       "version: 9.9\nurl: " + url + "\nsignature: " + field_of(large_minisig) + "\n"},
      {{"verify", "--public-key", key, "--manifest", manifest_file, "--setup",
        large_file->string()},
       0,
       "OK\n"},
      {{"verify", "--public-key", key, "--manifest", manifest_file, "--setup", setup_.string()},
       1,
       kInvalidSignatureText + "\n"},
      {{"make", "--version", "9.9", "--url", url, "--minisig", large_minisig.string(), "--setup",
        large_file->string(), "--public-key", key},
       0,
       manifest},
      {{"check", missing},
       2,
       "zefora-release check: cannot read the manifest file " + missing +
           ": No such file or directory\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(joined(row.args));
    const auto ran = test::run_program(ZEFORA_RELEASE_TOOL, row.args);
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(ran->exit_code, row.exit_code);
    EXPECT_EQ(ran->output, row.output);
  }
  const auto bare = test::run_program(ZEFORA_RELEASE_TOOL, {});
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->exit_code, 2);
  EXPECT_TRUE(bare->output.starts_with("zefora-release: no command given\nusage: "))
      << bare->output;
}

}  // namespace
}  // namespace zefora
