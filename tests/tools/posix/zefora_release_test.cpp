/*
 * Runs the release tool's commands and compares exit codes and printed text with tables of
 * expected rows. Most tests call the tool in process through the fixture's run(); a few start the
 * built program and read its combined output. The suite set-up makes keys, setup files and
 * signatures with the real signing tool and keeps their paths in static members, which later tests
 * only read. The preflight tests derive from that fixture and add a loopback HTTPS server whose
 * routes name the same files. Plain tests cover the manifest writer, the digest, the settings
 * reader and the commit look-up. The expected codes follow one convention: 0 accepted, 1 refused,
 * 2 for usage or a file that cannot be read or written.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/posix/posix_handles.hpp"
#include "http/https_get.hpp"
#include "http/posix/curl_transport.hpp"
#include "signature/minisign_text.hpp"
#include "support/file_bytes.hpp"
#include "support/https_server_fixture.hpp"
#include "support/minisign_signer.hpp"
#include "support/minisign_tool.hpp"
#include "support/status_and_limit.hpp"
#include "support/verification_case.hpp"
#include "zefora-release/executable_settings.hpp"
#include "zefora-release/manifest_text.hpp"
#include "zefora-release/release_files.hpp"
#include "zefora-release/release_tool.hpp"
#include "zefora-release/sha256.hpp"

namespace zefora {
namespace {

namespace fs = std::filesystem;

using test::kInvalidSignatureText;
// Heads a refusal that repeats the setup's own text, which then starts on the next line. Refusals
// by the tool's own rules, such as an empty version, stay on one line after "refused; " instead,
// so the two forms must not be mixed up in the expected rows.
const std::string kMakeRefused = "zefora-release make: refused; the setup would stop with:\n";

using test::bytes_of;

using test::read_file;

// Brackets keep the arguments apart in a trace: {"a b", ""} gives " [a b] []", so an empty
// argument or one with blanks stays visible.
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

// The key id that minisign -G wrote into the public key file's comment, as
// the tool shows it: without leading zeros.
std::string minisign_key_id(const fs::path& public_key_file) {
  // The id is whatever follows the last blank of the first line: "untrusted comment: minisign
  // public key 1A2B" gives "1A2B". On a line without a blank, rfind gives npos, npos + 1 wraps to
  // 0, and the whole line comes back.
  const std::string text = read_file(public_key_file);
  const std::string first = text.substr(0, text.find('\n'));
  return first.substr(first.rfind(' ') + 1);
}

// What one in-process run left behind. The code starts at -1, outside the 0, 1 and 2 the tool
// uses, so a result nobody filled in cannot pass for a success.
struct Ran {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Keys, setup files and signatures made once by the real minisign tool.
class ReleaseToolTest : public ::testing::Test {
 protected:
  // Runs once per suite, and so a second time for PreflightTest, which inherits it: keys, paths
  // and signatures are then made anew in the same static members. An ASSERT here returns from this
  // function at once, which leaves the members set further down at their old or empty values.
  static void SetUpTestSuite() {
    auto made = test::MinisignWorkspace::create();
    ASSERT_TRUE(made) << made.error();
    // The workspace has to be in place first, because sign() and the calls below reach it through
    // workspace_.
    workspace_.emplace(std::move(*made));
    auto key = workspace_->make_key_pair("release");
    ASSERT_TRUE(key) << key.error();
    key_ = *key;
    auto other = workspace_->make_key_pair("other");
    ASSERT_TRUE(other) << other.error();
    other_key_ = *other;

    // Several transfer blocks long, so that a download shows progress.
    setup_bytes_.resize(300000);
    // Gives 7, 38, 69, 100, 131 and so on, modulo 256. The fifth byte, 0x83, is a lone
    // continuation byte, so the file is not UTF-8; the row that swaps --minisig and --setup
    // depends on that, since it expects the text for a signature file that is not UTF-8.
    for (std::size_t i = 0; i < setup_bytes_.size(); ++i)
      setup_bytes_[i] = static_cast<std::uint8_t>(i * 31 + 7);
    auto setup = workspace_->write_file("setup.exe", setup_bytes_);
    ASSERT_TRUE(setup) << setup.error();
    setup_ = *setup;
    // Three signatures over the same bytes: the accepted kind, the legacy kind by the same key,
    // and the accepted kind by another key. Each refusal test can thereby differ from the good
    // release in one respect.
    sign(key_, setup_, false, good_minisig_);
    sign(key_, setup_, true, legacy_minisig_);
    sign(other_key_, setup_, false, other_minisig_);

    auto tampered_bytes = setup_bytes_;
    // Flips one bit, 162 to 163 at index 5, and keeps the length. A refusal of this file therefore
    // comes from its content and not from its size.
    tampered_bytes[5] ^= 0x01;
    auto tampered = workspace_->write_file("tampered.exe", tampered_bytes);
    ASSERT_TRUE(tampered) << tampered.error();
    tampered_ = *tampered;

    auto empty = workspace_->write_file("empty.exe", {});
    ASSERT_TRUE(empty) << empty.error();
    empty_ = *empty;
    // The empty file gets a valid signature from the release key, so that a refusal of it can only
    // be for being empty.
    sign(key_, empty_, false, empty_minisig_);

    // Has the two lines of a public key file, but its second line is far too short for the 42
    // bytes a key line decodes to (see forged_key_line).
    auto broken_key = workspace_->write_file("broken.pub", bytes_of("untrusted comment: x\nRWQ\n"));
    ASSERT_TRUE(broken_key) << broken_key.error();
    broken_key_ = *broken_key;

    for (const auto& [comment, minisig] :
         {std::pair<std::string, fs::path*>{"ZEFORA 1.4.2", &versioned_minisig_},
          {"ZEFORA 1.4.1\tfile:setup.exe", &older_minisig_}}) {
      auto text = workspace_->sign_file(key_, setup_, comment, false);
      ASSERT_TRUE(text) << text.error();
      // "ZEFORA " is seven characters, so substr(7, 5) cuts out the version and the files become
      // 1.4.2.minisig and 1.4.1.minisig. A comment with a longer version or another leading word
      // would need other numbers here, or the two names could collide.
      auto written = workspace_->write_file(comment.substr(7, 5) + ".minisig", bytes_of(*text));
      ASSERT_TRUE(written) << written.error();
      *minisig = *written;
    }
    // An outside program supplies the expected digest, so the tool's own SHA-256 code is not
    // checked against itself. Its output begins with the 64 hex digits, followed by the file name,
    // which the substr drops.
    const auto summed = test::run_program("/usr/bin/sha256sum", {setup_.string()});
    ASSERT_TRUE(summed) << summed.error();
    ASSERT_EQ(summed->exit_code, 0) << summed->output;
    setup_sha256_ = summed->output.substr(0, 64);
  }

  // Empties the optional at the end of the suite instead of leaving the workspace to static
  // destruction. The path members keep their old values, so they must not be used again until the
  // next suite's set-up has replaced them.
  static void TearDownTestSuite() { workspace_.reset(); }

  // Returns its result through `minisig` because the ASSERT macros need a function that returns
  // void. A failed ASSERT leaves this helper only: the caller goes on, with `minisig` unchanged,
  // and the test is marked as failed.
  static void sign(const test::MinisignKeyFiles& key, const fs::path& file, bool legacy,
                   fs::path& minisig) {
    auto text = workspace_->sign_file(key, file, "zefora test release", legacy);
    ASSERT_TRUE(text) << text.error();
    // Joins the file name, the kind and the key file's stem, for instance
    // setup.exe.legacy.STEM.minisig. The three signatures of setup.exe would otherwise overwrite
    // each other.
    const std::string name = file.filename().string() + (legacy ? ".legacy" : "") + "." +
                             key.public_key_file.stem().string() + ".minisig";
    auto written = workspace_->write_file(name, bytes_of(*text));
    ASSERT_TRUE(written) << written.error();
    minisig = *written;
  }

  // A manifest's signature field holds the whole signature file in base64, comment lines included,
  // not just its signature line. The encoder is the test support's own, so the field does not
  // depend on the tool's encode_base64.
  static std::string field_of(const fs::path& minisig) {
    return test::base64_encode(bytes_of(read_file(minisig)));
  }

  // A file in the workspace under a name of this test, so tests never share a file.
  static fs::path write(std::string_view name, std::string_view content) {
    // current_test_info() is null outside a running test, so this helper cannot be used from
    // SetUpTestSuite. Within one test the same name gives the same path, which lets the table
    // loops write "manifest.json" afresh for each row.
    const std::string unique =
        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
        std::string(name);
    auto written = workspace_->write_file(unique, bytes_of(content));
    // EXPECT and not ASSERT, as the function returns a value. After a failure the caller gets an
    // empty path and goes on.
    EXPECT_TRUE(written) << written.error();
    return written ? *written : fs::path();
  }

  static fs::path folder() { return workspace_->folder(); }

  // Runs one command line in process, with the release key standing as the built-in key and
  // default_url_ as the built-in address. The context is put together at each call, so a test that
  // wants another address must set default_url_ before calling. Separate streams let the tests
  // tell standard output from standard error, which the runs of the built program cannot.
  Ran run(const std::vector<std::string>& args, bool redraw_progress = false) {
    std::ostringstream out;
    std::ostringstream err;
    const ReleaseToolContext context{default_url_, key_.public_key_text, redraw_progress, "9.9.9"};
    Ran ran;
    ran.exit_code = run_release_tool(args, context, out, err);
    ran.out = out.str();
    ran.err = err.str();
    return ran;
  }

  // What make prints after writing a manifest for setup_ with key_.
  static std::string made_summary(std::string_view target, std::string_view version,
                                  std::string_view url) {
    // The 300000 repeats the size given to setup_bytes_ in the suite set-up; change both together.
    return "wrote " + std::string(target) + "\nversion: " + std::string(version) +
           "\nurl: " + std::string(url) + "\nkey id: " + minisign_key_id(key_.public_key_file) +
           "\nsetup size: 300000 bytes\nsetup sha256: " + setup_sha256_ + "\n";
  }

  // Not static, unlike the members below: a preflight test can point it at its own server and the
  // next test starts from this value again. Names under .invalid do not resolve, so a run that
  // falls back to it by mistake reaches no host.
  std::string default_url_ = "https://a..invalid/surum/latest.json";

  // Shared by both fixtures, since a derived class uses the base's static members. It is an
  // optional because the workspace is made at run time and making it can fail; the helpers
  // dereference it without a test, so they need a set-up that succeeded.
  static inline std::optional<test::MinisignWorkspace> workspace_;
  static inline test::MinisignKeyFiles key_;
  static inline test::MinisignKeyFiles other_key_;
  static inline std::vector<std::uint8_t> setup_bytes_;
  static inline fs::path setup_, tampered_, empty_, broken_key_;
  static inline fs::path good_minisig_, legacy_minisig_, other_minisig_, empty_minisig_;
  static inline fs::path versioned_minisig_, older_minisig_;  // "ZEFORA 1.4.2", "ZEFORA 1.4.1"
  static inline std::string setup_sha256_;
};

// The `out` column serves both outcomes: for exit code 0 it is standard output, otherwise standard
// error without the part that names the file. The stream not compared has to be empty.
TEST_F(ReleaseToolTest, CheckPrintsTheReleaseOrTheSetupsText) {
  struct Row {
    std::string manifest;
    int exit_code;
    std::string out;
  };
  // These reasons begin with a blank because the loop cuts "zefora-release check: the manifest
  // file PATH" out of the real text before comparing. The path is known only once the row's
  // manifest is written.
  const std::string not_json =
      " does not read as one JSON document: not a release manifest (zefora-release make "
      "writes one)\n";
  const std::string no_url =
      " has no string at platforms.windows-x86_64.url: not a release manifest (zefora-release "
      "make writes one)\n";
  const std::string no_signature =
      " has no string at platforms.windows-x86_64.signature: the setup refuses a release "
      "without its signature\n";
  // The rows show how little check demands: url and signature must be strings, though they may be
  // empty, and a missing version is replaced by a word instead of being refused. When both url and
  // signature are absent, as in the name-and-version file, the url is the one reported.
  const std::vector<Row> rows = {
      {manifest_json("1.4.2", "https://h/z.exe", "QUJD"), 0,
       "version: 1.4.2\nurl: https://h/z.exe\nsignature: QUJD\n"},
      {"{\"version\": \"1.4\\u002e2 \\\"rc\\\"\", \"platforms\": {\"windows-x86_64\": "
       "{\"url\": \"\", \"signature\": \"\"}}}",
       0, "version: 1.4.2 \"rc\"\nurl: \nsignature: \n"},
      {"{\"platforms\": {\"windows-x86_64\": {\"url\": \"u\", \"signature\": \"s\"}}}", 0,
       "version: bilinmiyor\nurl: u\nsignature: s\n"},
      {"", 1, "Sürüm bilgisi okunamadı: EOF while parsing a value at line 1 column 0\n" + not_json},
      {"\xEF\xBB\xBF{}", 1,
       "Sürüm bilgisi okunamadı: expected value at line 1 column 1\n" + not_json},
      // A public key given instead of a manifest.
      {key_.public_key_text, 1,
       "Sürüm bilgisi okunamadı: expected value at line 1 column 1\n" + not_json},
      {manifest_json("1", "u", "s") + "{}", 1,
       "Sürüm bilgisi okunamadı: trailing characters at line 2 column 1\n" + not_json},
      {"{\"version\": \"1\", \"platforms\": {\"windows-x86_64\": {\"signature\": \"s\"}}}", 1,
       "Sürüm bilgisinde Windows kurulum bağlantısı yok.\n" + no_url},
      // Any other JSON file.
      {"{\"name\": \"zefora\", \"version\": \"1.4.2\"}", 1,
       "Sürüm bilgisinde Windows kurulum bağlantısı yok.\n" + no_url},
      {"{\"platforms\": {\"windows-x86_64\": {\"url\": \"u\"}}}", 1,
       "Sürüm bilgisinde imza yok. Güvenlik gereği kurulum durduruldu.\n" + no_signature},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("manifest: " + row.manifest);
    const std::string path = write("manifest.json", row.manifest).string();
    const Ran ran = run({"check", path});
    EXPECT_EQ(ran.exit_code, row.exit_code);
    // The release on standard output, the setup's refusal on standard error,
    // then the reason, which names the file.
    const std::string reason_start = "zefora-release check: the manifest file " + path;
    std::string err = ran.err;
    // If the expected start is not there, nothing is erased and the comparison below fails with
    // the full text in view.
    if (const std::size_t at = err.find(reason_start); at != std::string::npos)
      err.erase(at, reason_start.size());
    EXPECT_EQ(row.exit_code == 0 ? ran.out : err, row.out);
    EXPECT_EQ(row.exit_code == 0 ? ran.err : ran.out, "");
  }
}

// Each refused row expects the setup's own message first and then the tool's reason; the oversized
// setup is the exception and gets one line from the tool alone. An empty `err` column stands for
// acceptance: exit code 0, "OK" and nothing on standard error.
TEST_F(ReleaseToolTest, VerifyGivesTheSetupsVerdictAndTheReason) {
  const std::string good = field_of(good_minisig_);
  const std::string secret_key = key_.secret_key_file.string();
  // The message names the signature's key id first and the public key's second. `ids` fits a
  // signature by the other key checked with the release key; `reverse_ids` fits the good signature
  // checked with the other key.
  const std::string ids = minisign_key_id(other_key_.public_key_file) + ", public key " +
                          minisign_key_id(key_.public_key_file);
  const std::string reverse_ids = minisign_key_id(key_.public_key_file) + ", public key " +
                                  minisign_key_id(other_key_.public_key_file);
  const std::string changed =
      "zefora-release verify: the signature does not match the file: the file changed after "
      "signing, or the signature is another file's\n";
  const std::string unreadable_key =
      "Gömülü public key okunamadı: Invalid encoding in minisign data\n";
  const std::string not_a_signature =
      "zefora-release verify: the signature field of the manifest file {manifest} is not a "
      "minisign signature (minisign -S writes one)\n";
  struct Row {
    std::string what;
    std::string manifest;
    fs::path setup;
    fs::path key;
    std::string err;  // empty: accepted
  };
  const fs::path too_large = folder() / "verify-too-large.exe";
  std::ofstream(too_large, std::ios::trunc).close();
  // Gives the file a size of 2147483649 bytes, one over the limit, without writing them; the
  // stream above has to create the file first, as resize_file needs an existing one. The row
  // expects a refusal by size.
  fs::resize_file(too_large, kSetupBodyLimit + 1);
  // Two rows mark how lenient the base64 reading is: line breaks and blanks inside the field are
  // skipped, while a tab makes it "not base64". Rows that hand over the wrong kind of file, such
  // as a secret key or a signature as the public key, expect the reason to say which kind it is.
  const std::vector<Row> rows = {
      {"good release", manifest_json("1", "https://h/z.exe", good), setup_, key_.public_key_file,
       ""},
      {"signature field with line breaks and blanks",
       manifest_json("1", "u", good.substr(0, 20) + "\\r\\n " + good.substr(20)), setup_,
       key_.public_key_file, ""},
      {"tampered file", manifest_json("1", "u", good), tampered_, key_.public_key_file,
       kInvalidSignatureText + "\n" + changed},
      {"legacy signature", manifest_json("1", "u", field_of(legacy_minisig_)), setup_,
       key_.public_key_file,
       kInvalidSignatureText +
           "\nzefora-release verify: a legacy signature (minisign -l): the setup accepts only "
           "the default, prehashed kind; sign again without -l\n"},
      {"another key's signature", manifest_json("1", "u", field_of(other_minisig_)), setup_,
       key_.public_key_file,
       kInvalidSignatureText + "\nzefora-release verify: signature key id " + ids +
           ": the setup was signed with another key; sign it with the release key\n"},
      {"checked against the other key", manifest_json("1", "u", good), setup_,
       other_key_.public_key_file,
       kInvalidSignatureText + "\nzefora-release verify: signature key id " + reverse_ids +
           ": the setup was signed with another key; sign it with the release key\n"},
      {"field not base64", manifest_json("1", "u", "QUJD\\tREVG"), setup_, key_.public_key_file,
       "İmza okunamadı (base64 değil). Kurulum güvenlik gereği durduruldu.\n" + not_a_signature},
      {"field not UTF-8", manifest_json("1", "u", "//4="), setup_, key_.public_key_file,
       "İmza okunamadı. Kurulum güvenlik gereği durduruldu.\n" + not_a_signature},
      {"empty field", manifest_json("1", "u", ""), setup_, key_.public_key_file,
       "İmza çözülemedi: Invalid encoding in minisign data\n" + not_a_signature},
      {"the signature given as the setup", manifest_json("1", "u", good), good_minisig_,
       key_.public_key_file,
       kInvalidSignatureText + "\nzefora-release verify: the setup file " + good_minisig_.string() +
           " is a minisign signature, not a setup file: pass the setup file as --setup\n"},
      {"broken key file", manifest_json("1", "u", good), setup_, broken_key_,
       unreadable_key + "zefora-release verify: " + broken_key_.string() +
           " is not a minisign public key (minisign -G writes one)\n"},
      {"secret key as the public key", manifest_json("1", "u", good), setup_, key_.secret_key_file,
       unreadable_key + "zefora-release verify: " + secret_key +
           " is a minisign secret key, not its public key: pass the .pub file\n"},
      {"signature as the public key", manifest_json("1", "u", good), setup_, good_minisig_,
       unreadable_key + "zefora-release verify: " + good_minisig_.string() +
           " is a minisign signature, not a public key: pass the .pub file\n"},
      {"empty file as the public key", manifest_json("1", "u", good), setup_, empty_,
       unreadable_key + "zefora-release verify: " + empty_.string() +
           " is empty, not a minisign public key\n"},
      {"setup above the download limit", manifest_json("1", "u", good), too_large,
       key_.public_key_file,
       "zefora-release verify: refused; the setup file " + too_large.string() +
           " is 2147483649 bytes, more than the 2147483648 bytes the setup downloads\n"},
      {"empty setup file, validly signed", manifest_json("1", "u", field_of(empty_minisig_)),
       empty_, key_.public_key_file,
       "Kurulum dosyası boş indi.\nzefora-release verify: the setup file " + empty_.string() +
           " is empty\n"},
      {"manifest without signature", "{\"platforms\": {\"windows-x86_64\": {\"url\": \"u\"}}}",
       setup_, key_.public_key_file,
       "Sürüm bilgisinde imza yok. Güvenlik gereği kurulum durduruldu.\nzefora-release verify: "
       "the manifest file {manifest} has no string at platforms.windows-x86_64.signature: the "
       "setup refuses a release without its signature\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string manifest = write("manifest.json", row.manifest).string();
    const Ran ran = run({"verify", "--public-key", row.key.string(), "--manifest", manifest,
                         "--setup", row.setup.string()});
    EXPECT_EQ(ran.exit_code, row.err.empty() ? 0 : 1);
    EXPECT_EQ(ran.out, row.err.empty() ? "OK\n" : "");
    std::string err = row.err;
    // "{manifest}" is 10 characters long. Rows whose text names the manifest file carry it as a
    // placeholder, because its path does not exist when the table is built; rows without it are
    // compared as they stand.
    if (const std::size_t at = err.find("{manifest}"); at != std::string::npos)
      err.replace(at, 10, manifest);
    EXPECT_EQ(ran.err, err);
  }
}

// The tool takes the setup file block by block, never whole, and holds its
// digest to the length the opened file reported, as the setup holds the
// digest of a download to the body's length. A sysfs file reports a page and
// reads a few bytes: those bytes, validly signed, are refused as that file,
// and accepted in a file of their own length, and from a pipe, which reports
// no length.
TEST_F(ReleaseToolTest, TheSetupFileIsHeldToTheLengthItReports) {
  const fs::path reported = "/sys/devices/system/cpu/online";
  const std::string content = read_file(reported);
  ASSERT_FALSE(content.empty());
  // Stops the test where the kernel reports the true length: the row for a file that reads shorter
  // than it says would then prove nothing.
  ASSERT_NE(fs::file_size(reported), content.size()) << reported << " reads as long as it says";
  const fs::path copy = write("cpu-online.exe", content);
  const auto signed_text = workspace_->sign_file(key_, copy, "ZEFORA 1.4.2", false);
  ASSERT_TRUE(signed_text) << signed_text.error();
  const std::string field = test::base64_encode(bytes_of(*signed_text));
  // verify reads the signature from a manifest and make reads it from a .minisig file, so the same
  // signature is stored in both forms.
  const std::string manifest =
      write("manifest.json", manifest_json("1.4.2", "https://h/z.exe", field)).string();
  const std::string minisig = write("cpu-online.exe.minisig", *signed_text).string();
  const fs::path output = folder() / "cpu-online.json";
  const std::string changed =
      ": the signature does not match the file: the file changed after signing, or the "
      "signature is another file's\n";

  // The bytes in a pipe that is closed for writing, so that reading it ends;
  // `read_end` keeps it open for its name.
  const auto piped = [&](UniqueFd& read_end) {
    // Nothing reads the pipe while this writes, so the content has to fit the pipe's buffer, or
    // the write would block for good; a few bytes do. The /dev/fd path names a descriptor of this
    // very process, which is why the rows run in process and not through the built program.
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0) << std::strerror(errno);
    read_end.reset(ends[0]);
    const UniqueFd write_end(ends[1]);
    EXPECT_EQ(::write(write_end.get(), content.data(), content.size()),
              static_cast<ssize_t>(content.size()));
    return "/dev/fd/" + std::to_string(read_end.get());
  };
  struct Row {
    std::string what;
    // A function and not a path, because a pipe can be read once only: verify would drain it and
    // leave make an empty one. Calling it for each command makes a fresh pipe each time.
    std::function<std::string(UniqueFd&)> setup;  // its path, and what must stay open for it
    bool accepted;
  };
  const std::vector<Row> rows = {
      {"the bytes in a file of their length", [&](UniqueFd&) { return copy.string(); }, true},
      {"a file that reports more than it reads", [&](UniqueFd&) { return reported.string(); },
       false},
      {"a pipe, which reports no length", piped, true},
  };
  for (const Row& row : rows) {
    for (const std::string command : {"verify", "make"}) {
      SCOPED_TRACE(command + ", " + row.what);
      // An output left by the row before would make the next make stop with "is there already",
      // and would make the check at the end of the loop meaningless.
      fs::remove(output);
      // Declared inside the loop so that the pipe's read end outlives run() and is closed before
      // the next round.
      UniqueFd held;
      const std::string setup = row.setup(held);
      const std::vector<std::string> args =
          command == "verify"
              ? std::vector<std::string>{"verify",
                                         "--public-key",
                                         key_.public_key_file.string(),
                                         "--manifest",
                                         manifest,
                                         "--setup",
                                         setup}
              : std::vector<std::string>{
                    "make",  "--version", "1.4.2", "--url",    "https://h/z.exe", "--minisig",
                    minisig, "--setup",   setup,   "--output", output.string()};
      const Ran ran = run(args);
      EXPECT_EQ(ran.exit_code, row.accepted ? 0 : 1);
      // For make the expected text is kMakeRefused, the setup's message, then the tool's reason;
      // for verify it is the same without the first part.
      EXPECT_EQ(ran.err, row.accepted
                             ? ""
                             : (command == "make" ? kMakeRefused : "") + kInvalidSignatureText +
                                   "\nzefora-release " + command + changed);
      // A refused make must leave no file, and verify writes none in either case.
      EXPECT_EQ(fs::exists(output), row.accepted && command == "make");
    }
  }
}

// Takes each manifest through the whole round: made to standard output, made to a file, read back
// by check, accepted by verify. A value that the writer escaped wrongly would come back changed
// from check.
TEST_F(ReleaseToolTest, MadeManifestsPassCheckAndVerify) {
  struct Row {
    std::string version;
    std::string url;
    fs::path minisig;
    std::vector<std::string> extra;
  };
  // The version with quotes, a backslash and Turkish letters tests the escaping; the addresses
  // test an IPv6 host, a query, a fragment and a port with a leading zero. Rows whose signature
  // comment does not name the row's version need --allow-version-mismatch, or make would refuse
  // them.
  const std::vector<Row> rows = {
      {"1.4.2",
       "https://guncelleme.example/dosyalar/ZEFORA_1.4.2_setup.exe",
       versioned_minisig_,
       {}},
      // The key given, or this build's built-in one.
      {"1.4.2",
       "https://h/z.exe",
       versioned_minisig_,
       {"--public-key", key_.public_key_file.string()}},
      {"2.0 \"beta\" \\ şğüİ",
       "https://[2001:db8::1]:8443/a?x=1&y=\"2\"#top",
       good_minisig_,
       {"--allow-version-mismatch"}},
      {"1", "https://h:0443/z", older_minisig_, {"--allow-version-mismatch"}},
      // An "@" after the host belongs to the path.
      {"1.4.2", "https://guncelleme.example/a@b/setup.exe", versioned_minisig_, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("version " + row.version + ", url " + row.url);
    const fs::path output = folder() / "made.json";
    fs::remove(output);
    std::vector<std::string> make = {"make",         "--version", row.version,          "--url",
                                     row.url,        "--minisig", row.minisig.string(), "--setup",
                                     setup_.string()};
    make.insert(make.end(), row.extra.begin(), row.extra.end());
    const Ran to_stdout = run(make);
    EXPECT_EQ(to_stdout.exit_code, 0) << to_stdout.err;
    // The manifest is the result; what was written goes beside it.
    EXPECT_EQ(to_stdout.err, made_summary("the manifest to standard output", row.version, row.url));

    // Copied from the first command line, so the two runs differ in --output alone and must
    // produce the same bytes.
    auto to_file = make;
    to_file.insert(to_file.end(), {"--output", output.string()});
    const Ran written = run(to_file);
    EXPECT_EQ(written.exit_code, 0) << written.err;
    // With --output the summary moves to standard output and standard error stays empty. Without
    // it the manifest takes standard output, so that it can be piped on, and the summary goes to
    // standard error.
    EXPECT_EQ(written.out, made_summary(output.string(), row.version, row.url));
    EXPECT_EQ(written.err, "");
    EXPECT_EQ(read_file(output), to_stdout.out);
    // Expects exactly 0644. A file that kept a private mode such as 0600 would fail here. The mask
    // drops the set-id and sticky bits from the comparison.
    EXPECT_EQ(fs::status(output).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);

    const Ran checked = run({"check", output.string()});
    EXPECT_EQ(checked.exit_code, 0);
    EXPECT_EQ(checked.out, "version: " + row.version + "\nurl: " + row.url +
                               "\nsignature: " + field_of(row.minisig) + "\n");
    const Ran verified = run({"verify", "--public-key", key_.public_key_file.string(), "--manifest",
                              output.string(), "--setup", setup_.string()});
    EXPECT_EQ(verified.exit_code, 0);
    EXPECT_EQ(verified.out, "OK\n");
  }
}

TEST_F(ReleaseToolTest, MakeKeepsAnExistingOutputUnlessForced) {
  const fs::path output = folder() / "kept.json";
  const std::vector<std::string> make = {"make",
                                         "--version",
                                         "1.4.2",
                                         "--url",
                                         "https://h/z.exe",
                                         "--minisig",
                                         versioned_minisig_.string(),
                                         "--setup",
                                         setup_.string(),
                                         "--output",
                                         output.string()};
  // The unnamed stream is destroyed at the end of the statement, so "old" is on disk before make
  // looks at the file.
  std::ofstream(output, std::ios::trunc) << "old";
  const Ran kept = run(make);
  // An output that exists already counts as a file that cannot be written, code 2, and not as a
  // refused release, code 1.
  EXPECT_EQ(kept.exit_code, 2);
  EXPECT_EQ(kept.out, "");
  EXPECT_EQ(kept.err,
            "zefora-release make: " + output.string() + " is there already; --force replaces it\n");
  EXPECT_EQ(read_file(output), "old");

  auto forced = make;
  forced.push_back("--force");
  const Ran replaced = run(forced);
  EXPECT_EQ(replaced.exit_code, 0) << replaced.err;
  EXPECT_EQ(read_file(output),
            release_manifest_text("1.4.2", "https://h/z.exe", field_of(versioned_minisig_)));

  // "-" as the output means standard output. The bytes printed there must equal those the forced
  // run wrote to the file.
  const Ran dash = run({"make", "--version", "1.4.2", "--url", "https://h/z.exe", "--minisig",
                        versioned_minisig_.string(), "--setup", setup_.string(), "--output", "-"});
  EXPECT_EQ(dash.exit_code, 0) << dash.err;
  EXPECT_EQ(dash.out, read_file(output));
  // Nothing but the output itself was left in the folder.
  for (const auto& entry : fs::directory_iterator(folder()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("kept.json.")) << entry.path();
}

// Every row must end with code 1, its exact text on standard error, nothing on standard output and
// no output file. A row departs from a make that would succeed in the respect it names; the few
// rows with two things wrong show which one is reported first.
TEST_F(ReleaseToolTest, MakeRefusesWhatWouldReachUsersWrongAndWritesNothing) {
  const std::string not_utf8_minisig = write("bytes.minisig", "\xFF\xFE\n").string();
  const std::string not_minisig = write("text.minisig", "hello\n").string();
  const fs::path too_large = folder() / "too-large.exe";
  std::ofstream(too_large, std::ios::trunc).close();
  fs::resize_file(too_large, kSetupBodyLimit + 1);
  struct Row {
    std::string what;
    std::vector<std::string> args;  // after "make", before the fixed --output
    std::string err;
  };
  // A make of the good setup, with its key as the built-in one.
  const auto with = [&](std::string version, std::string url, std::string minisig,
                        const fs::path& setup = setup_) {
    // The default for the last parameter is the good setup, so most rows name only a version, an
    // address and a signature.
    return std::vector<std::string>{"--version", std::move(version), "--url",   std::move(url),
                                    "--minisig", std::move(minisig), "--setup", setup.string()};
  };
  // Without this addition a row is judged by the built-in key that run() supplies, which is the
  // release key.
  const auto keyed = [](std::vector<std::string> args, const fs::path& key) {
    args.insert(args.end(), {"--public-key", key.string()});
    return args;
  };
  const std::string good = good_minisig_.string();
  const std::string versioned = versioned_minisig_.string();
  const std::string url = "https://h/z.exe";
  // Begins a refusal by the tool's own rules, for things the setup itself would let through, such
  // as an escape in the version or an older signed file. `invalid` and `unreadable_key` below
  // begin with kMakeRefused and the setup's text instead.
  const std::string refused = "zefora-release make: refused; ";
  const std::string invalid = kMakeRefused + kInvalidSignatureText + "\n";
  const std::string unreadable_key =
      kMakeRefused + "Gömülü public key okunamadı: Invalid encoding in minisign data\n";
  // Used by two rows. The second also hands over a signature that cannot be read and still expects
  // this text: emptiness of the setup file is judged first. Likewise the row with a broken key and
  // a legacy signature expects the key to be reported.
  const std::string empty_setup = "zefora-release make: --setup " + empty_.string() + " is empty\n";
  const std::vector<Row> rows = {
      // The setup's own address rules.
      {"http address", with("1.4.2", "http://h/z.exe", versioned),
       kMakeRefused + "Yalnızca https adresleri destekleniyor: http://h/z.exe\n"},
      {"capital scheme", with("1.4.2", "HTTPS://h/z.exe", versioned),
       kMakeRefused + "Yalnızca https adresleri destekleniyor: HTTPS://h/z.exe\n"},
      {"empty authority", with("1.4.2", "https:///z.exe", versioned),
       kMakeRefused + "Adres okunamadı: https:///z.exe\n"},
      {"port too large", with("1.4.2", "https://h:65536/z.exe", versioned),
       kMakeRefused + "Geçersiz port\n"},
      // A version or an address users would see wrong, named by its option.
      {"empty version", with("", url, versioned), refused + "--version is empty\n"},
      {"version not UTF-8", with("1\xFF", url, versioned),
       refused + "--version is not UTF-8 text (byte 2 is \\xff)\n"},
      {"version with an escape", with("1.4.2\x1b[2J", url, versioned),
       refused + "--version holds the control character \\x1b\n"},
      {"version with a tab", with("1.4\t2", url, versioned),
       refused + "--version holds the control character \\x09\n"},
      {"version with DEL", with("1.4.2\x7f", url, versioned),
       refused + "--version holds the control character \\x7f\n"},
      {"version with a C1 control", with("1.4.2\u0085", url, versioned),
       refused + "--version holds the control character \\x85\n"},
      {"version with an override", with("1.4.2\u202e", url, versioned),
       refused + "--version holds the bidirectional formatting character \\u202e\n"},
      {"version with an isolate", with("\u20661.4.2", url, versioned),
       refused + "--version holds the bidirectional formatting character \\u2066\n"},
      {"version with a mark", with("1.4.2\u200f", url, versioned),
       refused + "--version holds the bidirectional formatting character \\u200f\n"},
      {"address not UTF-8", with("1.4.2", "https://h/\xC3(.exe", versioned),
       refused + "--url is not UTF-8 text (byte 11 is \\xc3)\n"},
      {"address with a control", with("1.4.2", "https://h/\x1b]0;x\x07.exe", versioned),
       refused + "--url holds the control character \\x1b\n"},
      {"address with user information", with("1.4.2", "https://deploy:pw@h/z.exe", versioned),
       refused + "--url holds user information before the host (deploy:pw@)\n"},
      {"address with user information and a port",
       with("1.4.2", "https://deploy@h:8443/z.exe", versioned),
       refused + "--url holds user information before the host (deploy@)\n"},
      // The setup takes all before the first "/" for the host.
      {"address with user information after a query mark",
       with("1.4.2", "https://h?x@y/z.exe", versioned),
       refused + "--url holds user information before the host (h?x@)\n"},
      {"address with a space", with("1.4.2", "https://h/ZEFORA 1.4.2.exe", versioned),
       refused + "--url holds a space (write it as %20)\n"},
      {"address without a path", with("1.4.2", "https://h", versioned),
       refused + "--url names no file: it has no path after the host\n"},
      {"address with the root path", with("1.4.2", "https://h:8443/", versioned),
       refused + "--url names no file: it has no path after the host\n"},
      {"address with only a query", with("1.4.2", "https://h/?file=z.exe", versioned),
       refused + "--url names no file: it has no path after the host\n"},
      // The signature and the key, with the reason after the setup's text.
      {"signature file not UTF-8", with("1.4.2", url, not_utf8_minisig),
       kMakeRefused +
           "İmza okunamadı. Kurulum güvenlik gereği durduruldu.\nzefora-release make: "
           "--minisig " +
           not_utf8_minisig + " is not a minisign signature (minisign -S writes one)\n"},
      {"signature file not a signature", with("1.4.2", url, not_minisig),
       kMakeRefused +
           "İmza çözülemedi: Invalid encoding in minisign data\nzefora-release make: "
           "--minisig " +
           not_minisig + " is not a minisign signature (minisign -S writes one)\n"},
      {"--minisig and --setup swapped", with("1.4.2", url, setup_.string(), versioned_minisig_),
       kMakeRefused +
           "İmza okunamadı. Kurulum güvenlik gereği durduruldu.\nzefora-release make: "
           "--setup " +
           versioned +
           " is a minisign signature, not a setup file: are --minisig and --setup swapped?\n"},
      {"legacy signature", with("1", url, legacy_minisig_.string()),
       invalid + "zefora-release make: a legacy signature (minisign -l): the setup accepts only "
                 "the default, prehashed kind; sign again without -l\n"},
      {"tampered setup", with("1.4.2", url, versioned, tampered_),
       invalid + "zefora-release make: the signature does not match the file: the file changed "
                 "after signing, or the signature is another file's\n"},
      {"another key", keyed(with("1.4.2", url, versioned), other_key_.public_key_file),
       invalid + "zefora-release make: signature key id " + minisign_key_id(key_.public_key_file) +
           ", public key " + minisign_key_id(other_key_.public_key_file) +
           ": the setup was signed with another key; sign it with the release key\n"},
      {"another key's signature, against the built-in key",
       with("1.4.2", url, other_minisig_.string()),
       invalid + "zefora-release make: signature key id " +
           minisign_key_id(other_key_.public_key_file) + ", public key " +
           minisign_key_id(key_.public_key_file) +
           ": the setup was signed with another key; sign it with the release key\n"},
      {"broken key", keyed(with("1.4.2", url, versioned), broken_key_),
       unreadable_key + "zefora-release make: " + broken_key_.string() +
           " is not a minisign public key (minisign -G writes one)\n"},
      {"secret key as the public key", keyed(with("1.4.2", url, versioned), key_.secret_key_file),
       unreadable_key + "zefora-release make: " + key_.secret_key_file.string() +
           " is a minisign secret key, not its public key: pass the .pub file\n"},
      {"empty setup", with("1", url, empty_minisig_.string(), empty_),
       kMakeRefused + "Kurulum dosyası boş indi.\n" + empty_setup},
      // With the setup file at hand the setup's checks run in the setup's order.
      {"empty setup and a signature that cannot be read", with("1", url, not_minisig, empty_),
       kMakeRefused + "Kurulum dosyası boş indi.\n" + empty_setup},
      {"broken key and a legacy signature",
       keyed(with("1", url, legacy_minisig_.string()), broken_key_),
       unreadable_key + "zefora-release make: " + broken_key_.string() +
           " is not a minisign public key (minisign -G writes one)\n"},
      {"setup above the download limit", with("1.4.2", url, versioned, too_large),
       refused + "the setup file " + too_large.string() +
           " is 2147483649 bytes, more than the 2147483648 bytes the setup downloads\n"},
      // An old signed setup under a new version.
      {"trusted comment without a version", with("1", url, good),
       refused + "the signature's trusted comment \"zefora test release\" names no version: sign "
                 "with -t \"ZEFORA 1\", or pass --allow-version-mismatch\n"},
      {"trusted comment of another version", with("1.4.2", url, older_minisig_.string()),
       refused + "the signature's trusted comment \"ZEFORA 1.4.1\\x09file:setup.exe\" names "
                 "version 1.4.1, not --version 1.4.2: an older signed setup? Pass "
                 "--allow-version-mismatch to publish it all the same\n"},
      {"a version that only begins like the signed one", with("1.4", url, versioned),
       refused + "the signature's trusted comment \"ZEFORA 1.4.2\" names version 1.4.2, not "
                 "--version 1.4: an older signed setup? Pass --allow-version-mismatch to publish "
                 "it all the same\n"},
  };
  const fs::path output = folder() / "refused.json";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what + ":" + joined(row.args));
    fs::remove(output);
    auto args = row.args;
    // The rows hold options only. The command name goes in front, and the output path is added to
    // all of them, so that one place decides which file must not appear.
    args.insert(args.begin(), "make");
    args.insert(args.end(), {"--output", output.string()});
    const Ran ran = run(args);
    EXPECT_EQ(ran.exit_code, 1);
    EXPECT_EQ(ran.err, row.err);
    EXPECT_EQ(ran.out, "");
    // The refusal has to come before anything is written under the output's name, since a
    // half-done or wrong manifest there could be published.
    EXPECT_FALSE(fs::exists(output));
  }
  // No temporary file was left beside the outputs either.
  for (const auto& entry : fs::directory_iterator(folder()))
    EXPECT_EQ(entry.path().filename().string().find(".json."), std::string::npos) << entry.path();
}

// The first line of standard error names the mistake and the usage follows it; standard output
// stays empty, so a script that reads a manifest from it gets nothing.
TEST_F(ReleaseToolTest, UsageErrorsExitTwoWithTheUsage) {
  struct Row {
    std::vector<std::string> args;
    std::string first_line;
  };
  const std::string m = "m.json";
  // None of these file names need exist, because the command line is judged before a file is
  // opened. Some rows hold more than one mistake and show which is reported: an option given
  // twice, or one without its value, comes before options that are missing. "--output -" does not
  // satisfy --force, as there is no file to replace.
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
      {{"make", "--url", "u", "--minisig", "s", "--setup", "f"},
       "zefora-release make: missing --version"},
      {{"make", "--version", "1", "--url", "u", "--minisig", "s"},
       "zefora-release make: missing --setup"},
      // Every missing option at once, in the usage's order.
      {{"make", "--url", "u"}, "zefora-release make: missing --version, --minisig, --setup"},
      {{"make", "--version", "1", "--version=2", "--url", "u", "--minisig", "s"},
       "zefora-release make: option --version is given twice"},
      {{"make", "--version", "1", "--url", "u", "--minisig", "s", "--setup", "f", "--force=yes"},
       "zefora-release make: option --force takes no value"},
      {{"make", "--version", "1", "--url", "u", "--minisig", "s", "--setup", "f", "--force"},
       "zefora-release make: --force needs --output PATH"},
      {{"make", "--version", "1", "--url", "u", "--minisig", "s", "--setup", "f", "--force",
        "--output", "-"},
       "zefora-release make: --force needs --output PATH"},
      {{"preflight"}, "zefora-release preflight: missing --public-key"},
      {{"preflight", "--public-key", "k", "https://a/", "https://b/"},
       "zefora-release preflight: expects at most one URL"},
      {{"preflight", "--public-key", "k", "--manifest", m, "https://a/"},
       "zefora-release preflight: --manifest and a URL exclude each other"},
      {{"inspect"}, "zefora-release inspect: expects exactly one EXE file"},
      {{"inspect", "a.exe", "--public-key"},
       "zefora-release inspect: option --public-key needs a value"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(joined(row.args));
    const Ran ran = run(row.args);
    EXPECT_EQ(ran.exit_code, 2);
    EXPECT_EQ(ran.out, "");
    // If there were no line end, npos + 1 would wrap to 0 and the text after it would be the whole
    // message, which does not start with "usage: ", so the check below would still fail.
    const std::size_t line_end = ran.err.find('\n');
    EXPECT_EQ(ran.err.substr(0, line_end), row.first_line);
    EXPECT_TRUE(ran.err.substr(line_end + 1).starts_with("usage: zefora-release ")) << ran.err;
  }
}

// A file that cannot be opened, read or written is code 2, apart from the refusals of code 1, and
// the message gives the command, the role of the file, its path and the system's reason.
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
  // --allow-version-mismatch is part of the base because the signature used here has a trusted
  // comment without a version; make would otherwise refuse with code 1 before it reached the
  // output rows.
  const std::vector<std::string> make = {
      "make",        "--version", "1",   "--url",
      "https://h/z", "--setup",   setup, "--allow-version-mismatch"};
  const auto making = [&](std::vector<std::string> more) {
    auto args = make;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  // The expected texts also settle the order of work. The preflight rows name a port on loopback
  // but expect no status line of a search, so the key file and the CA file are read before the
  // network is tried. A folder as the output gives two results: "is there already" without
  // --force, and the failed write with it.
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
      {making({"--minisig", missing}), "zefora-release make: cannot read the signature file " +
                                           missing + ": No such file or directory\n"},
      {{"make", "--version", "1", "--url", "https://h/z", "--minisig", good, "--setup", dir},
       "zefora-release make: cannot read the setup file " + dir + ": Is a directory\n"},
      {making({"--minisig", good, "--public-key", missing}),
       "zefora-release make: cannot read the public key file " + missing +
           ": No such file or directory\n"},
      {making({"--minisig", good, "--output", missing + "/made.json"}),
       "zefora-release make: cannot write " + missing + "/made.json: No such file or directory\n"},
      {making({"--minisig", good, "--force", "--output", dir}),
       "zefora-release make: cannot write " + dir + ": Is a directory\n"},
      {making({"--minisig", good, "--output", dir}),
       "zefora-release make: " + dir + " is there already; --force replaces it\n"},
      {{"preflight", "--public-key", missing, "https://127.0.0.1:1/surum/latest.json"},
       "zefora-release preflight: cannot read the public key file " + missing +
           ": No such file or directory\n"},
      {{"preflight", "--public-key", key, "--ca-file", missing,
        "https://127.0.0.1:1/surum/latest.json"},
       "zefora-release preflight: cannot read the CA file " + missing +
           ": No such file or directory\n"},
      {{"preflight", "--public-key", key, "--manifest", missing},
       "zefora-release preflight: cannot read the manifest file " + missing +
           ": No such file or directory\n"},
      {{"inspect", missing},
       "zefora-release inspect: cannot read the executable " + missing +
           ": No such file or directory\n"},
      {{"inspect", std::string(ZEFORA_RELEASE_TOOL), "--public-key", missing},
       "zefora-release inspect: cannot read the public key file " + missing +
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
  // Leaves out the leading "make", because release_make takes the arguments after the command's
  // name.
  const std::vector<std::string> to_stdout(make.begin() + 1, make.end());
  auto args = to_stdout;
  args.insert(args.end(), {"--minisig", good});
  const ReleaseToolContext context{default_url_, key_.public_key_text};
  // Calls release_make directly, since run() supplies string streams that take any text. A stream
  // with a null buffer is in a bad state from the start, so every write to it fails, and the
  // command has to notice that instead of returning 0.
  EXPECT_EQ(release_make(args, context, broken, err), 2);
  EXPECT_EQ(err.str(), "zefora-release make: cannot write the manifest to standard output\n");

  // The failed write over the folder left no temporary file beside it.
  const std::string stem = folder().filename().string() + ".";
  for (const auto& entry : fs::directory_iterator(folder().parent_path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(stem)) << entry.path();
}

// The limit itself is still allowed: five bytes pass at limits 5 and 6 and are refused at 4. A
// limit of 0 is a real limit and does not mean unlimited. The refusal carries the file's size and
// not the limit.
TEST_F(ReleaseToolTest, ReadsAFileUpToItsLimitAndNoFurther) {
  struct Row {
    std::string content;
    std::uint64_t limit;
    std::string result;  // the bytes, or the size refused
  };
  // A file larger than a block is refused by the size it reports, before a
  // read: reading would stop at the first block and name that block's end.
  const std::vector<Row> rows = {{"12345", 5, "12345"},
                                 {"12345", 6, "12345"},
                                 {"12345", 4, "refused at 5"},
                                 {"12345", 0, "refused at 5"},
                                 {std::string(200000, 'x'), 4, "refused at 200000"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.content.size()) + " bytes, limit " + std::to_string(row.limit));
    const std::string path = write("limited.bin", row.content).string();
    const auto read = read_file_at_most(path, "test file", row.limit);
    // Rules out the other kind of error, a failed read, before std::get below, which would throw
    // for it.
    ASSERT_TRUE(read || std::holds_alternative<FileTooLarge>(read.error()));
    EXPECT_EQ(read ? std::string(read->begin(), read->end())
                   : "refused at " + std::to_string(std::get<FileTooLarge>(read.error()).size),
              row.result);
  }
}

TEST(ManifestText, EscapesAndEncodes) {
  struct Row {
    std::string text;
    std::string json;
  };
  // The lengths are given where a literal holds a zero byte or a run of controls; without the 7,
  // the "nul\0end" string would end at the zero. JSON requires escapes below 0x20 only, so DEL,
  // the slash and UTF-8 letters go through unchanged.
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
  // One, two and three input bytes cover the paddings "==", "=" and none. The last row adds bytes
  // above 0x7F and a zero byte, which an encoder that treated its input as signed or zero-ended
  // text would get wrong.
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

TEST(Sha256, GivesTheStandardDigests) {
  const std::string million(1000000, 'a');
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits the first padding block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
      {million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& [input, digest] : rows) {
    SCOPED_TRACE(input.substr(0, 64));
    // `all` below only points into this vector, so the vector has to live as long as the loop that
    // takes pieces from it.
    const std::vector<std::uint8_t> bytes = bytes_of(input);
    const std::span<const std::uint8_t> all(bytes);
    // Whole, and in pieces that end inside, at and after a 64-byte block.
    for (const std::size_t piece :
         {all.size(), std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65536}}) {
      SCOPED_TRACE("in pieces of " + std::to_string(piece));
      Sha256 sha256;
      // For the empty input the first piece size is 0, but the loop never starts, as 0 < 0 is
      // false, so the step of 0 does no harm. The min shortens the last piece: 64 bytes in pieces
      // of 63 go in as 63 and 1, and a million in pieces of 65536 as 15 whole ones and 16960
      // bytes.
      for (std::size_t at = 0; at < all.size(); at += piece)
        sha256.add(all.subspan(at, std::min(piece, all.size() - at)));
      EXPECT_EQ(hex_text(sha256.digest()), digest);
    }
  }
}

// The base64 line of `public_key_text` with the last byte of the key itself
// changed: the same algorithm and key id, another key.
std::string forged_key_line(const std::string& public_key_text) {
  // The key line lies between the first and the second line end. When the second is missing, the
  // length becomes huge and substr stops at the end of the text.
  const std::size_t start = public_key_text.find('\n') + 1;
  const std::string line = public_key_text.substr(start, public_key_text.find('\n', start) - start);
  const auto bytes = decode_strict_base64(line);
  EXPECT_TRUE(bytes && bytes->size() == 42) << line;
  // Falls back to 42 zero bytes when decoding failed, so that back() has an element to change; the
  // EXPECT above has marked the test as failed by then. In minisign's layout the 42 bytes are 2 of
  // algorithm, 8 of key id and 32 of key, so the last byte belongs to the key.
  auto forged = bytes.value_or(std::vector<std::uint8_t>(42));
  forged.back() ^= 0x01;
  return encode_base64(forged);
}

// A PE program as the linker lays it out, reduced to what a reader of its
// section table needs: two sections, the settings in the second.
std::vector<std::uint8_t> pe_program(std::string_view section_name, std::string_view record,
                                     std::string_view tail = "") {
  // The image is laid out as headers up to 0x200, ".text" from 0x200, the settings section from
  // 0x400 and `tail` from 0x600. The record must fit in the 0x200 bytes between its section's
  // start and the tail.
  std::vector<std::uint8_t> file(0x400, 0);
  // Writes `size` bytes with the lowest first, as PE fields are stored: 0x8664 in two bytes
  // becomes 0x64, 0x86.
  const auto put = [&](std::size_t at, std::uint64_t value, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
      file[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  file[0] = 'M';
  file[1] = 'Z';
  // The DOS header holds at 0x3C the offset of the PE header, which is placed at 0x80 here.
  put(0x3C, 0x80, 4);
  put(0x80, 0x00004550, 4);  // "PE\0\0"
  put(0x84, 0x8664, 2);      // x86-64
  put(0x86, 2, 2);           // two sections
  put(0x94, 0xF0, 2);        // the size of the optional header
  // The table follows 4 bytes of signature, 20 of file header and the optional header: 0x80 + 24 +
  // 0xF0 = 0x188. Its two entries of 40 bytes end at 0x1D8, still below the first section's data
  // at 0x200.
  const std::size_t table = 0x80 + 24 + 0xF0;
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string_view name = i == 0 ? std::string_view(".text") : section_name;
    // A section name has eight bytes at most and is filled up with zeros, which the file already
    // holds.
    for (std::size_t c = 0; c < name.size() && c < 8; ++c)
      file[table + 40 * i + c] = static_cast<std::uint8_t>(name[c]);
    // The virtual size gives the record's true length, while the raw size is rounded up to the
    // 0x200 of the section. The row with a record one byte short depends on this: by the raw size
    // alone, the padding would stand in for the missing byte.
    put(table + 40 * i + 8, i == 0 ? 0x10 : record.size(), 4);  // virtual size
    put(table + 40 * i + 16, 0x200, 4);                         // raw size, padded
    put(table + 40 * i + 20, 0x200 * (i + 1), 4);               // raw offset
  }
  file.resize(0x600 + tail.size(), 0);
  std::copy(record.begin(), record.end(), file.begin() + 0x400);
  std::copy(tail.begin(), tail.end(), file.begin() + 0x600);
  return file;
}

// Builds the marker of 16 bytes, two lengths of four bytes with the lowest byte first, then both
// texts with no end mark. An address of 44 characters is announced as 2C 00 00 00.
std::string settings_record(std::string_view address, std::string_view key) {
  std::string record = "ZEFORA-SETTINGS\n";
  for (const std::size_t size : {address.size(), key.size()})
    for (std::size_t i = 0; i < 4; ++i)
      record.push_back(static_cast<char>(size >> (8 * i)));
  return record + std::string(address) + std::string(key);
}

// A record counts only when it lies in the section of the right name, so several rows put a
// complete record elsewhere: after the sections, under another section name, or as the whole file.
// The `result` column holds either the two settings joined by "|" or the reason they could not be
// read.
TEST(ExecutableSettings, ReadsTheRecordBySectionTable) {
  const std::string address = "https://guncelleme.example/surum/latest.json";
  const std::string key = "untrusted comment: k\nRWQ\n";
  const std::string record = settings_record(address, key);
  // The same record in a second section of another name, and the marker as
  // plain bytes elsewhere, must not be taken for it.
  const std::string decoy = settings_record("https://decoy/surum/latest.json", key);
  struct Row {
    std::string what;
    std::vector<std::uint8_t> file;
    std::string result;  // "address|key", or the failure
  };
  // A 64-bit little-endian ELF header of 0x40 bytes. All fields after the first six bytes are
  // zero, the offset and count of the section table among them.
  auto elf = std::vector<std::uint8_t>{0x7F, 'E', 'L', 'F', 2, 1};
  elf.resize(0x40, 0);
  // A table of one section, the settings, and e_shstrndx equal to e_shnum:
  // the names section is the entry after the table, which names the one
  // section ".zefset". Read, it would give the record.
  auto elf_names_past_the_table = elf;
  {
    auto& file = elf_names_past_the_table;
    const auto put = [&](std::size_t at, std::uint64_t value, std::size_t size) {
      for (std::size_t i = 0; i < size; ++i)
        file[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    // Offsets in this file: the header up to 0x40, the one table entry at 0x40, the entry past the
    // table at 0x80, the names at 0xC0 and the record right after the 8 bytes of names. The
    // settings entry keeps name index 0, which is where ".zefset" starts.
    const std::string names = std::string(".zefset") + '\0';
    file.resize(0xC0);
    file.insert(file.end(), names.begin(), names.end());
    file.insert(file.end(), record.begin(), record.end());
    put(0x28, 0x40, 8);                      // e_shoff
    put(0x3A, 64, 2);                        // e_shentsize
    put(0x3C, 1, 2);                         // e_shnum
    put(0x3E, 1, 2);                         // e_shstrndx
    put(0x40 + 24, 0xC0 + names.size(), 8);  // the settings: offset, size
    put(0x40 + 32, record.size(), 8);
    put(0x80 + 24, 0xC0, 8);  // past the table: the names
    put(0x80 + 32, names.size(), 8);
  }
  // The record with another marker replaces the first 16 bytes with 16 others, so its lengths and
  // texts stay where they belong and the marker alone is wrong. The section name ".zefsex" differs
  // in its last letter only, so a comparison of a shorter part would take it.
  const std::vector<Row> rows = {
      {"unsigned", pe_program(".zefset", record), address + "|" + key},
      {"signed: a certificate table after the sections", pe_program(".zefset", record, decoy),
       address + "|" + key},
      {"another section name", pe_program(".zefsex", record, decoy),
       "no settings section (built before the settings had one?)"},
      {"not a program", bytes_of(decoy), "not a Windows or Linux program"},
      {"a 32-bit ELF", {0x7F, 'E', 'L', 'F', 1, 1, 0, 0}, "not a Windows or Linux program"},
      {"cut in the PE header", std::vector<std::uint8_t>{'M', 'Z', 0, 0}, "a broken section table"},
      {"an ELF with no section table", elf, "a broken section table"},
      {"an ELF whose names section is one past its table", elf_names_past_the_table,
       "a broken section table"},
      {"a record with another marker",
       pe_program(".zefset", "ZEFORA-SETTINGS!" + record.substr(16)), "a broken settings record"},
      {"a record shorter than it says", pe_program(".zefset", record.substr(0, record.size() - 1)),
       "a broken settings record"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto settings = read_executable_settings(row.file);
    EXPECT_EQ(
        settings ? settings->update_address + "|" + settings->public_key_text : settings.error(),
        row.result);
  }
}

// inspect first prints what the executable holds and then judges it, so a refused row still
// expects the address and the key id on standard output. Nothing is printed there when the
// settings cannot be found or the file given as the public key is of the wrong kind.
TEST_F(ReleaseToolTest, InspectSaysWhatAReleaseExecutableWillDo) {
  const std::string address = "https://guncelleme.example/surum/latest.json";
  const std::string id = minisign_key_id(key_.public_key_file);
  const std::string other_id = minisign_key_id(other_key_.public_key_file);
  int programs = 0;
  // Writes a small PE program and returns its path. The counter keeps the names apart, because
  // write() separates tests but not files within a test: the first call makes zefset1.exe and the
  // second zefold2.exe, each after the test's own name.
  const auto program = [&](std::string_view name, std::string_view record) {
    const auto bytes = pe_program(name, record);
    return write(std::string(name.substr(1)) + std::to_string(++programs) + ".exe",
                 std::string(bytes.begin(), bytes.end()))
        .string();
  };
  const std::string release = program(".zefset", settings_record(address, key_.public_key_text));
  const std::string old = program(".zefold", settings_record(address, key_.public_key_text));
  const std::string shown = "update address: " + address + "\nkey id: " + id + "\n";
  const std::string key_text = key_.public_key_text;
  // Keeps the key line and changes the comment line and its line end, so comparing the files as
  // text would call the keys different. The row that uses it expects them to count as one key.
  const std::string recommented =
      write("recommented.pub",
            "untrusted comment: the release key\r\n" + key_text.substr(key_text.find('\n') + 1))
          .string();
  // Another key under the same key id, as a forged file would carry it.
  const std::string same_id =
      write("same-id.pub", "untrusted comment: x\n" + forged_key_line(key_text) + "\n").string();
  const std::string not_this_key =
      "zefora-release inspect: refused; the executable's built-in key is not the one in ";
  const std::string stops = "zefora-release inspect: refused; the setup would stop at once: ";
  struct Row {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    std::string err;
  };
  // The row with `same_id` expects the same id twice in its message: equal ids are not enough, the
  // key itself has to match. A wrong kind of key file is code 2, as the command could not do its
  // comparison, while a real mismatch is code 1.
  const std::vector<Row> rows = {
      {{release}, 0, shown, ""},
      {{release, "--update-url", address, "--public-key", key_.public_key_file.string()},
       0,
       shown,
       ""},
      // The same key, its comment line written otherwise.
      {{release, "--public-key", recommented}, 0, shown, ""},
      {{release, "--update-url", "https://other.example/surum/latest.json"},
       1,
       shown,
       "zefora-release inspect: refused; the executable fetches " + address +
           ", not --update-url https://other.example/surum/latest.json\n"},
      {{release, "--public-key", other_key_.public_key_file.string()},
       1,
       shown,
       not_this_key + other_key_.public_key_file.string() + " (key id " + id + ", not " + other_id +
           ")\n"},
      {{release, "--public-key", same_id},
       1,
       shown,
       not_this_key + same_id + " (key id " + id + ", not " + id + ")\n"},
      {{release, "--public-key", key_.secret_key_file.string()},
       2,
       "",
       "zefora-release inspect: " + key_.secret_key_file.string() +
           " is a minisign secret key, not its public key: pass the .pub file\n"},
      {{old},
       1,
       "",
       "zefora-release inspect: refused; " + old +
           ": no settings section (built before the settings had one?)\n"},
      // Settings the setup could never use.
      {{program(".zefset", settings_record("http://guncelleme.example/surum/latest.json",
                                           key_.public_key_text))},
       1,
       "update address: http://guncelleme.example/surum/latest.json\nkey id: " + id + "\n",
       stops + "Yalnızca https adresleri destekleniyor: "
               "http://guncelleme.example/surum/latest.json\n"},
      {{program(".zefset", settings_record(address, "untrusted comment: k\nRWQ\n"))},
       1,
       "update address: " + address + "\nkey id: unreadable (Invalid encoding in minisign data)\n",
       stops + "Gömülü public key okunamadı: Invalid encoding in minisign data\n"},
      {{program(".zefset", settings_record("https://deploy:pw@guncelleme.example/surum/latest.json",
                                           key_.public_key_text))},
       1,
       "update address: https://deploy:pw@guncelleme.example/surum/latest.json\nkey id: " + id +
           "\n",
       "zefora-release inspect: refused; the update address holds user information before the "
       "host (deploy:pw@)\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(joined(row.args));
    auto args = row.args;
    args.insert(args.begin(), "inspect");
    const Ran ran = run(args);
    EXPECT_EQ(ran.exit_code, row.exit_code);
    EXPECT_EQ(ran.out, row.out);
    EXPECT_EQ(ran.err, row.err);
  }
  // A program this build made keeps its settings the same way.
  const auto built = test::run_program(ZEFORA_RELEASE_TOOL, {"inspect", ZEFORA_RELEASE_TOOL});
  // Has inspect read the tool's own program file, which is the format this build's linker really
  // produces and not the reduced one from pe_program. The expected address is the loopback one
  // this test build carries.
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->exit_code, 0) << built->output;
  EXPECT_TRUE(built->output.starts_with("update address: https://127.0.0.1:")) << built->output;
}

TEST_F(ReleaseToolTest, EachCommandExplainsItself) {
  // Help that was asked for goes to standard output with code 0, even though the required options
  // are missing; the same mistake without --help is code 2 on standard error. The blank after the
  // command in the expected start keeps a longer word from matching.
  for (const std::string command : {"check", "verify", "make", "preflight", "inspect"}) {
    SCOPED_TRACE(command);
    const Ran ran = run({command, "--help"});
    EXPECT_EQ(ran.exit_code, 0);
    EXPECT_EQ(ran.err, "");
    EXPECT_TRUE(ran.out.starts_with("usage: zefora-release " + command + " ")) << ran.out;
    EXPECT_NE(ran.out.find("\nexample:\n  "), std::string::npos) << ran.out;
    EXPECT_TRUE(ran.out.ends_with("  2  usage, or a file that cannot be read or written\n"))
        << ran.out;
  }
  EXPECT_NE(run({"preflight", "--help"}).out.find("SSL_CERT_FILE"), std::string::npos);
}

// preflight against a real HTTPS server on loopback, through the setup's own transfer.
class PreflightTest : public ReleaseToolTest {
 protected:
  // The transfer takes its trusted certificates from this variable, so the test servers are
  // accepted without --ca-file. It is set for the whole process, hence the saved value and the
  // restore in TearDown.
  void SetUp() override {
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may not survive a change of the environment.
    if (const char* old = std::getenv("SSL_CERT_FILE"))
      saved_cert_file_ = old;
    ::setenv("SSL_CERT_FILE", (test::test_certificates() / "ca.pem").c_str(), 1);
  }
  void TearDown() override {
    // An unset variable and one set to an empty text are different things; the optional keeps them
    // apart, so the first is removed again and not set to "". This also undoes a test that removed
    // the variable itself.
    if (saved_cert_file_)
      ::setenv("SSL_CERT_FILE", saved_cert_file_->c_str(), 1);
    else
      ::unsetenv("SSL_CERT_FILE");
  }

  // Manifest routes whose setup URLs point back at `server`, and the files they name.
  static std::string routes(const test::HttpsServer& server) {
    // Every manifest below carries this signature of setup.exe, whichever file its address names.
    // That is what makes /tampered.json fail at the signature step and not earlier. The URLs
    // contain the server's port, so a test has to start the server with no routes, call this, and
    // then pass the result to set_routes.
    const std::string good = field_of(good_minisig_);
    const auto manifest = [&](std::string_view url, std::string_view version = "1.4.2") {
      return "{\"body_text\": " + json_string(manifest_json(version, url, good)) + "}";
    };
    const auto file = [](const fs::path& path) {
      return "{\"body_file\": " + json_string(path.string()) + "}";
    };
    // The same host and port as the HTTPS server but with the http scheme, for manifests and
    // redirects that must be refused because of the scheme.
    const std::string plain_setup =
        "http://127.0.0.1:" + std::to_string(server.port()) + "/setup.exe";
    // /gone.exe and the /nothing.json some rows ask for are left out on purpose of this table, and
    // the tests expect a 404 for them. The announced lengths lie above the limits: 8388609 is one
    // byte over 8388608, and 3221225472 is over 2147483648. A length of "none" leaves the total
    // unknown.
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
        {"/huge.json", manifest(server.url("/huge.exe"))},
        // Announced above the setup's limits; what comes is never read.
        {"/long.json", "{\"body_text\": \"{}\", \"length\": 8388609}"},
        {"/huge.exe", "{\"body_text\": \"MZ\", \"length\": 3221225472}"},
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
      // Puts a comma between entries but not before the first: `out` ends with "{" only until one
      // entry has been added, after which it ends with "}".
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

// A step that succeeded is reported on standard output, a failed one on standard error with the
// setup's text and a reason. So the `out` column shows how far a row got: with manifest_ok alone,
// the download was the step that failed.
TEST_F(PreflightTest, ReportsEachStepAsTheSetupWouldSeeIt) {
  test::HttpsServer server(R"({"routes": {}})");
  server.set_routes(routes(server));
  // The row without a URL uses this as the built-in address. It has to be set before the loop,
  // since run() reads it at each call.
  default_url_ = server.url("/surum/latest.json");
  // Its certificate comes from a CA the transfer does not trust.
  test::HttpsServerOptions untrusted_options;
  // Its routes name its own URLs, so with --ca-file both the manifest and the setup come from this
  // server and need the other CA.
  untrusted_options.untrusted = true;
  test::HttpsServer untrusted(R"({"routes": {}})", untrusted_options);
  untrusted.set_routes(routes(untrusted));
  // Manifests not yet published, naming the setups on the server.
  const std::string good = field_of(good_minisig_);
  const std::string local_good =
      write("local-good.json", manifest_json("1.4.2", server.url("/setup.exe"), good)).string();
  const std::string local_tampered =
      write("local-tampered.json", manifest_json("1.4.2", server.url("/tampered.exe"), good))
          .string();
  const std::string local_untrusted =
      write("local-untrusted.json", manifest_json("1.4.2", untrusted.url("/setup.exe"), good))
          .string();
  // Two points do not make a JSON number. In {"version": 1.4.2} the value begins at column 13 and
  // the second point is at column 16, which is the position the message must give.
  const std::string local_broken = write("local-broken.json", "{\"version\": 1.4.2}").string();

  const std::string manifest_ok = "manifest: OK (version 1.4.2)\n";
  const std::string download_ok = "download: OK (0.3 MB, 300000 bytes)\n";
  const std::string all_ok = manifest_ok + download_ok + "signature: OK\n";
  const std::string plain_setup =
      "http://127.0.0.1:" + std::to_string(server.port()) + "/setup.exe";
  // The transfer here is done by curl, yet the first line is the one a Windows user would see,
  // with the Windows error code. The part in brackets then says what the code means and what the
  // TLS library reported.
  const std::string not_trusted =
      "İstek gönderilemedi (Windows hata kodu 12175)\n"
      "(Windows code 12175: the host's certificate is not trusted or not valid; TLS: unable to "
      "get local issuer certificate)\n";
  const std::string said = "zefora-release preflight: ";
  const std::string not_https =
      " is not an address the setup fetches from: it takes "
      "https://HOST[:PORT]/PATH\n";
  const std::string tampered = "signature: FAILED\n" + kInvalidSignatureText +
                               "\nzefora-release preflight: the signature does not match the "
                               "file: the file changed after signing, or the signature is "
                               "another file's\n";
  struct Row {
    std::string what;
    std::vector<std::string> args;  // after --public-key
    int exit_code;
    std::string out;
    // Only the end is compared, because the number of progress lines before it may vary. A
    // successful row ends with the line that announces the signature check, as its results go to
    // standard output.
    std::string err_ending;  // after the status and progress lines
  };
  const std::vector<Row> rows = {
      {"good release", {server.url("/good.json")}, 0, all_ok, "İmza doğrulanıyor…\n"},
      {"built-in address", {}, 0, all_ok, "İmza doğrulanıyor…\n"},
      {"redirect to another https path",
       {server.url("/moved.json")},
       0,
       all_ok,
       "İmza doğrulanıyor…\n"},
      {"tampered file", {server.url("/tampered.json")}, 1, manifest_ok + download_ok, tampered},
      {"setup answered 404",
       {server.url("/gone.json")},
       1,
       manifest_ok,
       "download: FAILED\n" + test::kSetup404 + "\n" + said + server.url("/gone.exe") +
           " answered HTTP 404 Not Found\n"},
      {"setup answered with an empty body",
       {server.url("/empty.json")},
       1,
       manifest_ok,
       "download: FAILED\nKurulum dosyası boş indi.\n" + said + server.url("/empty.exe") +
           " answered HTTP 200 OK with an empty body\n"},
      {"redirect to http",
       {server.url("/to-http.json")},
       1,
       manifest_ok,
       "download: FAILED\nKurulum dosyası indirilemedi (HTTP 302).\n" + said +
           server.url("/to-http.exe") +
           " answered HTTP 302 Found: a redirect the setup does not follow (to an address that "
           "is not https)\n"},
      {"setup address is http",
       {server.url("/http-url.json")},
       1,
       manifest_ok,
       "download: FAILED\nYalnızca https adresleri destekleniyor: " + plain_setup + "\n" + said +
           plain_setup + not_https},
      {"version and refused address with terminal controls",
       {server.url("/hostile-url.json")},
       1,
       "manifest: OK (version " + std::string(kHostileVersionShown) + ")\n",
       "download: FAILED\nYalnızca https adresleri destekleniyor: " + plain_setup + "\\x1b[2J\n" +
           said + plain_setup + "\\x1b[2J" + not_https},
      {"untrusted certificate",
       {untrusted.url("/good.json")},
       1,
       "",
       "manifest: FAILED\n" + not_trusted},
      // Instead of SSL_CERT_FILE, not beside it.
      {"untrusted certificate, its CA given by --ca-file",
       {"--ca-file", (test::test_certificates() / "other-ca.pem").string(),
        untrusted.url("/good.json")},
       0,
       all_ok,
       "İmza doğrulanıyor…\n"},
      {"manifest answered 404",
       {server.url("/nothing.json")},
       1,
       "",
       "manifest: FAILED\n" + test::kManifest404 + "\n" + said + server.url("/nothing.json") +
           " answered HTTP 404 Not Found\n"},
      {"manifest announced above 8 MiB",
       {server.url("/long.json")},
       1,
       "",
       "manifest: FAILED\n" + test::kManifestTooLarge + "\n" + said + "the manifest at " +
           server.url("/long.json") +
           " is longer than the 8388608 bytes the setup keeps of a manifest\n"},
      {"setup announced above 2 GiB",
       {server.url("/huge.json")},
       1,
       manifest_ok,
       "download: FAILED\n" + test::kSetupTooLarge + "\n" + said + server.url("/huge.exe") +
           " is longer than the 2147483648 bytes the setup downloads\n"},
      {"host name not resolved",
       {"https://nowhere.invalid/surum/latest.json"},
       1,
       "",
       "manifest: FAILED\nİstek gönderilemedi (Windows hata kodu 12007)\n(Windows code 12007: the "
       "host name could not be resolved; Could not resolve host: nowhere.invalid)\n"},
      {"local manifest", {"--manifest", local_good}, 0, all_ok, "İmza doğrulanıyor…\n"},
      {"local manifest, tampered setup",
       {"--manifest", local_tampered},
       1,
       manifest_ok + download_ok,
       tampered},
      {"local manifest, untrusted host",
       {"--manifest", local_untrusted},
       1,
       manifest_ok,
       "download: FAILED\n" + not_trusted},
      {"local manifest the setup cannot read",
       {"--manifest", local_broken},
       1,
       "",
       "manifest: FAILED\nSürüm bilgisi okunamadı: expected `,` or `}` at line 1 column 16\n" +
           said + "the manifest file " + local_broken +
           " does not read as one JSON document: not a release manifest (zefora-release make "
           "writes one)\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<std::string> args = {"preflight", "--public-key", key_.public_key_file.string()};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const Ran ran = run(args);
    EXPECT_EQ(ran.exit_code, row.exit_code);
    EXPECT_EQ(ran.out, row.out);
    EXPECT_TRUE(ran.err.ends_with(row.err_ending)) << ran.err;
    // Only a manifest from the network is searched for.
    const bool fetched = std::find(args.begin(), args.end(), "--manifest") == args.end();
    EXPECT_EQ(ran.err.starts_with("Son sürüm aranıyor…\n"), fetched) << ran.err;
  }
}

TEST_F(PreflightTest, TrustsTheCaFileInsteadOfTheEnvironment) {
  test::HttpsServer server(R"({"routes": {}})");
  server.set_routes(routes(server));
  ::unsetenv("SSL_CERT_FILE");
  struct Row {
    std::vector<std::string> ca;
    int exit_code;
    std::string err_ending;
  };
  // The first row is the control: without the variable and without --ca-file the same server is
  // refused, so the second row can owe its success to the file alone.
  const std::vector<Row> rows = {
      {{},
       1,
       "manifest: FAILED\nİstek gönderilemedi (Windows hata kodu 12175)\n"
       "(Windows code 12175: the host's certificate is not trusted or not valid; TLS: unable to "
       "get local issuer certificate)\n"},
      {{"--ca-file", (test::test_certificates() / "ca.pem").string()}, 0, "İmza doğrulanıyor…\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(joined(row.ca));
    std::vector<std::string> args = {"preflight", "--public-key", key_.public_key_file.string()};
    // The CA options go in before the URL and may be none at all, which leaves the command as a
    // user without a private CA would type it.
    args.insert(args.end(), row.ca.begin(), row.ca.end());
    args.push_back(server.url("/good.json"));
    const Ran ran = run(args);
    EXPECT_EQ(ran.exit_code, row.exit_code);
    EXPECT_TRUE(ran.err.ends_with(row.err_ending)) << ran.err;
  }
}

TEST_F(PreflightTest, ShowsTheDownloadProgressOnStderr) {
  test::HttpsServer server(R"({"routes": {}})");
  server.set_routes(routes(server));
  struct Row {
    std::string manifest_path;
    bool redraw;
    std::string last_progress_line;
    // The default serves the rows with an ordinary version; the hostile rows give the escaped
    // form, because the loop also looks for the version in the first download line.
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
    // `redraw` stands for a terminal. The line then begins with a carriage return and ends with
    // the sequence that clears the rest of the row, so a shorter line leaves nothing of a longer
    // one behind.
    const Ran ran = run(
        {"preflight", "--public-key", key_.public_key_file.string(), server.url(row.manifest_path)},
        row.redraw);
    ASSERT_EQ(ran.exit_code, 0) << ran.out;
    EXPECT_TRUE(
        ran.err.starts_with("Son sürüm aranıyor…\nZEFORA " + row.version + " indiriliyor…\n"))
        << ran.err;
    // The line count below allows three status lines, for the search, the download and the
    // signature check, and eleven progress lines, one for each of 0, 10 and so on up to 100
    // percent.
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
  // Both streams arrive in one text here, so the expected endings also check the order across
  // them: "download: OK" on standard output has to come before the signature line on standard
  // error. Output held back in a buffer until the program ends would break that order.
  const std::vector<Row> rows = {
      {"/good.json", 0, "download: OK (0.3 MB, 300000 bytes)\nİmza doğrulanıyor…\nsignature: OK\n"},
      {"/tampered.json", 1,
       "download: OK (0.3 MB, 300000 bytes)\nİmza doğrulanıyor…\nsignature: FAILED\n" +
           kInvalidSignatureText +
           "\nzefora-release preflight: the signature does not match the file: the file "
           "changed after signing, or the signature is another file's\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.manifest_path);
    const auto ran = test::run_program(ZEFORA_RELEASE_TOOL,
                                       {"preflight", "--public-key", key_.public_key_file.string(),
                                        server.url(row.manifest_path)});
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(ran->exit_code, row.exit_code);
    // The progress lines between this start and the ending are left unchecked, as their number can
    // vary from run to run.
    EXPECT_TRUE(ran->output.starts_with("Son sürüm aranıyor…\nmanifest: OK (version 1.4.2)\n"))
        << ran->output;
    EXPECT_TRUE(ran->output.ends_with(row.ending)) << ran->output;
  }
}

// The executable itself: arguments, exit codes and what reaches its output.
TEST_F(ReleaseToolTest, TheBuiltProgramRunsTheCommands) {
  // Larger than any read block and not a multiple of one.
  std::vector<std::uint8_t> large(24 * 1024 * 1024 + 3);
  // With `i` alone the content would repeat every 256 bytes and all blocks would look alike.
  // Mixing in i >> 9, which changes every 512 bytes, makes neighbouring blocks differ, so a block
  // read twice or left out changes the digest.
  for (std::size_t i = 0; i < large.size(); ++i)
    large[i] = static_cast<std::uint8_t>(i ^ (i >> 9));
  auto large_file = workspace_->write_file("large.exe", large);
  ASSERT_TRUE(large_file) << large_file.error();
  fs::path large_minisig;
  sign(key_, *large_file, false, large_minisig);

  const auto summed = test::run_program("/usr/bin/sha256sum", {large_file->string()});
  ASSERT_TRUE(summed) << summed.error();
  const std::string large_sha256 = summed->output.substr(0, 64);
  const std::string url = "https://h/ZEFORA_9.9_setup.exe";
  // Serves as the input of check and verify and, in the make row, as the expected output. Had make
  // built its manifest in another way than release_manifest_text, that row would show it.
  const std::string manifest = release_manifest_text("9.9", url, field_of(large_minisig));
  const std::string manifest_file = write("manifest.json", manifest).string();
  const std::string missing = (folder() / "missing.json").string();
  const std::string key = key_.public_key_file.string();
  struct Row {
    std::vector<std::string> args;
    int exit_code;
    std::string output;  // standard output and error together
  };
  // The refused verify pairs the large file's signature with the small setup file. The make row
  // needs --allow-version-mismatch because sign() uses a trusted comment without a version, and it
  // expects the manifest before the summary although they go to different streams.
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
       kInvalidSignatureText +
           "\nzefora-release verify: the signature does not match the file: the file changed "
           "after signing, or the signature is another file's\n"},
      {{"make", "--version", "9.9", "--url", url, "--minisig", large_minisig.string(), "--setup",
        large_file->string(), "--public-key", key, "--allow-version-mismatch"},
       0,
       manifest + "wrote the manifest to standard output\nversion: 9.9\nurl: " + url +
           "\nkey id: " + minisign_key_id(key_.public_key_file) + "\nsetup size: " +
           std::to_string(large.size()) + " bytes\nsetup sha256: " + large_sha256 + "\n"},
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

// The output of git in `folder`; a failed git fails the test.
std::string git(const fs::path& folder, std::vector<std::string> arguments) {
  // The options have to stand before git's own command word. The name and address are passed on
  // the command line so that commits work on a machine where git has no user set up.
  arguments.insert(arguments.begin(), {"-C", folder.string(), "-c", "user.name=zefora test", "-c",
                                       "user.email=test@zefora.invalid"});
  const auto ran = test::run_program(ZEFORA_GIT_TOOL, arguments);
  EXPECT_TRUE(ran) << (ran ? "" : ran.error());
  // The function must return something, so a git that could not be started gives an empty text;
  // the EXPECT above has already marked the test as failed.
  if (!ran)
    return "";
  EXPECT_EQ(ran->exit_code, 0) << joined(arguments) << ": " << ran->output;
  return ran->output;
}

std::string without_line_end(std::string text) {
  // Takes off all line ends at the end, not just one, and the test for empty text lets it accept
  // "" or "\n" alone.
  while (!text.empty() && text.back() == '\n')
    text.pop_back();
  return text;
}

TEST(ReleaseToolCommit, TheBuiltProgramNamesTheCommitOfItsSource) {
  const fs::path source = fs::path(ZEFORA_TEST_SOURCE_DIR).parent_path();
  const std::string head = without_line_end(git(source, {"rev-parse", "HEAD"}));
  // With --porcelain git prints a line for each change, untracked files included, and nothing for
  // a clean tree. --no-optional-locks keeps status from taking the index lock to refresh it, which
  // could get in the way of another git running in the same tree.
  const bool changed = !git(source, {"--no-optional-locks", "status", "--porcelain"}).empty();
  const auto ran = test::run_program(ZEFORA_RELEASE_TOOL, {"--version"});
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->exit_code, 0);
  // The commit is looked up at build time: a commit made since then needs a build first.
  EXPECT_EQ(ran->output, "zefora-release 1.0.0\ncommit: " + head +
                             (changed ? " with changes not committed" : "") + "\n")
      << "built before the last commit or change? Build again";
}

// The look-up is a CMake script that writes a C++ source, so it can be pointed at small trees made
// here, without building the tool again for each case.
TEST(ReleaseToolCommit, NamesTheCommitOfAWorkTreeOfItsOwnOnly) {
  auto made = test::MinisignWorkspace::create();
  ASSERT_TRUE(made) << made.error();
  const fs::path root = made->folder();
  const fs::path script =
      fs::path(ZEFORA_TEST_SOURCE_DIR).parent_path() / "cmake" / "ZeforaCommit.cmake";
  const std::string unknown = "unknown (not built from a git work tree)";
  fs::create_directories(root / "tarball");
  // A tree unpacked inside a clone of something else.
  fs::create_directories(root / "clone" / "tarball");
  // The outer tree gets a commit of its own. A look-up that simply asked git inside clone/tarball
  // would find that commit and report it as the source's.
  git(root / "clone", {"init", "-q"});
  git(root / "clone", {"commit", "-q", "--allow-empty", "-m", "other"});
  fs::create_directories(root / "work");
  git(root / "work", {"init", "-q"});
  test::write_file(root / "work" / "a.cpp", "int a;\n");
  git(root / "work", {"add", "a.cpp"});
  git(root / "work", {"commit", "-q", "-m", "one"});
  const std::string head = without_line_end(git(root / "work", {"rev-parse", "HEAD"}));
  struct Row {
    std::string what;
    fs::path source;
    // The rows build on each other and must stay in this order: the clean row has to run before a
    // file is added, and both later rows change the same tree. No row commits, so `head` stays
    // right throughout.
    std::function<void()> change;  // before the look-up
    std::string commit;
  };
  const std::vector<Row> rows = {
      {"not a git work tree", root / "tarball", [] {}, unknown},
      {"inside another work tree", root / "clone" / "tarball", [] {}, unknown},
      {"a clean work tree", root / "work", [] {}, head},
      {"an untracked file", root / "work",
       [&] { test::write_file(root / "work" / "b.cpp", "int b;\n"); },
       head + " with changes not committed"},
      {"a changed tracked file", root / "work",
       [&] {
         // Removes the untracked file of the row before, so that the changed a.cpp is the one
         // reason left for the suffix.
         fs::remove(root / "work" / "b.cpp");
         test::write_file(root / "work" / "a.cpp", "int a2;\n");
       },
       head + " with changes not committed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.change();
    // Written beside the work tree and not inside it, where the file itself would count as an
    // untracked change and spoil the clean row.
    const fs::path output = root / "commit.cpp";
    const auto ran = test::run_program(
        ZEFORA_CMAKE_COMMAND, {"-DSOURCE_DIR=" + row.source.string(), "-DOUTPUT=" + output.string(),
                               "-P", script.string()});
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_EQ(ran->exit_code, 0) << ran->output;
    // The closing quote and semicolon are part of the search, so a clean tree whose commit was
    // followed by the suffix would not pass.
    EXPECT_NE(read_file(output).find("return \"" + row.commit + "\";"), std::string::npos)
        << read_file(output);
  }
}

// At the limit the file is read whole and fails as JSON, one byte further it is refused for its
// size. Both are code 1, so the text tells the two cases apart, and three commands have to agree
// on it.
TEST_F(ReleaseToolTest, CheckVerifyAndPreflightReadAManifestAsFarAsTheSetupKeepsOne) {
  const std::string key = key_.public_key_file.string();
  const std::string setup = setup_.string();
  struct Row {
    std::uint64_t size;  // of a manifest of zero bytes
    std::string err;     // after the command's name, {file} for the manifest file
  };
  const std::string limit = std::to_string(kManifestBodyLimit);
  const std::vector<Row> rows = {
      {kManifestBodyLimit,
       "Sürüm bilgisi okunamadı: expected value at line 1 column 1\n"
       "zefora-release {command}: the manifest file {file} does not read as one JSON document: "
       "not a release manifest (zefora-release make writes one)\n"},
      {kManifestBodyLimit + 1,
       test::kManifestTooLarge + "\nzefora-release {command}: the manifest file {file} is " +
           std::to_string(kManifestBodyLimit + 1) + " bytes, more than the " + limit +
           " bytes the setup keeps of a manifest\n"},
  };
  for (const Row& row : rows) {
    const fs::path file = folder() / ("manifest-" + std::to_string(row.size) + ".json");
    std::ofstream(file, std::ios::trunc).close();
    fs::resize_file(file, row.size);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"check", file.string()},
          std::vector<std::string>{"verify", "--public-key", key, "--manifest", file.string(),
                                   "--setup", setup},
          std::vector<std::string>{"preflight", "--public-key", key, "--manifest",
                                   file.string()}}) {
      SCOPED_TRACE(std::to_string(row.size) + joined(args));
      std::string err = row.err;
      // Both placeholders must occur in every row's text: replace() throws when find() gives npos.
      // They stand once in each, so replacing the first place found is enough.
      for (const auto& [name, value] :
           {std::pair<std::string, std::string>{"{command}", args[0]}, {"{file}", file.string()}})
        err.replace(err.find(name), name.size(), value);
      // preflight reports the failed step by name before the text that check and verify print
      // alone.
      if (args[0] == "preflight")
        err = "manifest: FAILED\n" + err;
      const Ran ran = run(args);
      EXPECT_EQ(ran.exit_code, 1);
      EXPECT_EQ(ran.out, "");
      EXPECT_EQ(ran.err, err);
    }
  }
}

TEST_F(ReleaseToolTest, WithoutBuiltInSettingsTheCommandsAskForThem) {
  // Empty texts stand for a build without settings of its own. run() cannot be used here, because
  // it always fills in the release key and an address.
  const ReleaseToolContext context{"", "", false, "9.9.9"};
  struct Row {
    std::vector<std::string> args;
    int exit_code;
    std::string err_first_line;
  };
  // Without a built-in key, --public-key joins the list of missing options, in last place, and the
  // note says why it is asked for here. The last row shows that the option is all make needs; its
  // first line on standard error is then the start of the summary.
  const std::vector<Row> rows = {
      {{"make", "--version", "1.4.2", "--url", "https://h/z.exe", "--minisig",
        versioned_minisig_.string(), "--setup", setup_.string()},
       2,
       "zefora-release make: missing --public-key (this build has no built-in key)"},
      {{"make", "--url", "https://h/z.exe"},
       2,
       "zefora-release make: missing --version, --minisig, --setup, --public-key (this build has "
       "no built-in key)"},
      {{"preflight", "--public-key", key_.public_key_file.string()},
       2,
       "zefora-release preflight: give the manifest's URL or --manifest FILE: this build has no "
       "built-in update address"},
      // With the options given they run as in any build.
      {{"make", "--version", "1.4.2", "--url", "https://h/z.exe", "--minisig",
        versioned_minisig_.string(), "--setup", setup_.string(), "--public-key",
        key_.public_key_file.string()},
       0,
       "wrote the manifest to standard output"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(joined(row.args));
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(run_release_tool(row.args, context, out, err), row.exit_code);
    EXPECT_EQ(err.str().substr(0, err.str().find('\n')), row.err_first_line);
  }
}

}  // namespace
}  // namespace zefora
