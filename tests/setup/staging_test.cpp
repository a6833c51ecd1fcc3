/*
 * Checks the text helpers for error messages, file names and paths, then runs stage_setup_file
 * against a scripted in-memory file system. A staging run opens the temporary directory and the
 * folder, removes an old file of the same name, writes in bounded calls, flushes, takes a hold and
 * reads the held file back to compare it with the given bytes. On success the StagedSetup owns the
 * hold, and on failure the tests expect an error text and nothing left open or held. The fake is
 * configured before staging, because its scripts, failures and change_before_hold act during that
 * one call; its counters and log are read afterwards.
 */
#include "setup/staging.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "support/fake_platform.hpp"

namespace zefora {
namespace {

using fakes::FakeStagingFileSystem;

// Only the end of the message is trimmed, and the space before the bracket is added afterwards.
// That is why an empty message gives " (os error 0)" with its leading space. The code is signed,
// so -1 is printed as it is.
TEST(Staging, SystemErrorTextDropsTrailingWhitespace) {
  const struct {
    std::string_view message;
    std::int64_t code;
    const char* text;
  } cases[] = {
      {"Access is denied.\r\n", 5, "Access is denied. (os error 5)"},
      {"Dosya bulunamadı.\t\n\f\r ", 2, "Dosya bulunamadı. (os error 2)"},
      {"  leading blanks stay", 3, "  leading blanks stay (os error 3)"},
      {"", 0, " (os error 0)"},
      {"Negative", -1, "Negative (os error -1)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(system_error_text(c.message, c.code), c.text) << c.message;
}

TEST(Staging, SetupFileNameReplacesWhatCannotStandInAFileName) {
  const struct {
    // A view rather than a C string, because one row holds a NUL and must give its length, 8, for
    // the rest to be seen. In that row "\x33" is the digit 3, written as an escape so that it does
    // not run into the hex escape before it.
    std::string_view version;
    const char* name;
  } cases[] = {
      {"1.4.2", "ZEFORA_1.4.2_setup.exe"},
      {"bilinmiyor", "ZEFORA_bilinmiyor_setup.exe"},
      {"", "ZEFORA__setup.exe"},
      {"a\\b/c:d*e?f\"g<h>i|j", "ZEFORA_a_b_c_d_e_f_g_h_i_j_setup.exe"},
      {"../../etc", "ZEFORA_.._.._etc_setup.exe"},
      {std::string_view("1\0002\x1f\x33 4\x7f", 8), "ZEFORA_1_2_3 4\x7f_setup.exe"},
      {"sürüm-ğ 2.0 {}", "ZEFORA_sürüm-ğ 2.0 {}_setup.exe"},
      {"%USERNAME%", "ZEFORA__USERNAME__setup.exe"},
      {"100%", "ZEFORA_100__setup.exe"},
      {"a\u061cb\u200ec\u200fd", "ZEFORA_a_b_c_d_setup.exe"},
      {"\u202a\u202b\u202c\u202d\u202e", "ZEFORA_______setup.exe"},
      {"exe.\u2066\u2067\u2068\u2069txt", "ZEFORA_exe.____txt_setup.exe"},
      // Their neighbours in the same blocks stay.
      {"\u061b\u200d\u2029\u202f\u2065\u206a",
       "ZEFORA_\u061b\u200d\u2029\u202f\u2065\u206a_setup.exe"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(setup_file_name(c.version), c.name) << c.version;
}

// A separator is added unless the first part already ends with one. With '\\' as separator a
// trailing '/' counts as well, so "C:\\Temp/" gets nothing more. An empty first part still gets
// one and gives "/x".
TEST(Staging, JoinPathPutsOneSeparator) {
  const struct {
    std::string_view first;
    std::string_view second;
    char separator;
    const char* path;
  } cases[] = {
      {"C:\\Temp\\", "zefora-kurulum", '\\', "C:\\Temp\\zefora-kurulum"},
      {"C:\\Temp", "zefora-kurulum", '\\', "C:\\Temp\\zefora-kurulum"},
      {"C:\\Temp/", "x", '\\', "C:\\Temp/x"},
      {"/tmp", "x", '/', "/tmp/x"},
      {"/tmp/", "x", '/', "/tmp/x"},
      {"", "x", '/', "/x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(join_path(c.first, c.second, c.separator), c.path) << c.first << " + " << c.second;
}

std::vector<std::uint8_t> sample(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  // The period 251 shares no factor with power-of-two block sizes, so blocks do not start alike:
  // byte 65536 is 25 where byte 0 is 0. A block repeated or put in the wrong place therefore shows
  // in a comparison.
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>(i % 251);
  return bytes;
}

constexpr const char* kPath = "/tmp/zefora-kurulum/ZEFORA_1.4.2_setup.exe";

TEST(Staging, WritesEveryByteInBoundedCallsAndHoldsTheFile) {
  using Kind = WriteResult::Kind;
  const struct {
    const char* name;
    // Outcomes for the first write calls, in order. Once the script is used up, calls take all
    // they are offered.
    std::deque<WriteResult> script;
    // Sizes offered to each call, not sizes taken. If the first call takes 100 of its 300 bytes,
    // 900 remain and three more calls of 300 follow; two interrupted calls add two more entries of
    // 300 before the usual 300, 300, 300, 100.
    std::vector<std::size_t> calls;
  } cases[] = {
      {"whole calls", {}, {300, 300, 300, 100}},
      {"a short write goes on after what was written",
       {{Kind::kWritten, 100, {}}},
       {300, 300, 300, 300}},
      {"interrupted calls are repeated",
       {{Kind::kInterrupted, 0, {}}, {Kind::kInterrupted, 0, {}}},
       {300, 300, 300, 300, 300, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::EventLog log;
    FakeStagingFileSystem files(log);
    files.largest_write = 300;
    files.write_script = c.script;
    const std::vector<std::uint8_t> bytes = sample(1000);

    Outcome<StagedSetup> staged = stage_setup_file(files, bytes, "1.4.2");

    ASSERT_TRUE(staged.has_value()) << staged.error().text;
    EXPECT_EQ(staged->full_path, kPath);
    EXPECT_EQ(files.created_folders, std::vector<std::string>{"/tmp/zefora-kurulum"});
    // Removal is asked for even though this test puts no old file there.
    EXPECT_EQ(files.removed, std::vector<std::string>{kPath});
    EXPECT_EQ(files.write_calls, c.calls);
    EXPECT_EQ(files.files.at(kPath), bytes);
    // The writing side must be closed by now while the hold stays, so the two are counted apart.
    EXPECT_EQ(files.open_files, 0) << "still open for writing";
    EXPECT_EQ(files.open_folders, 0);
    EXPECT_EQ(files.held_files, 1);
    // The whole log is compared, so the order matters and a second open or hold would fail the
    // test too.
    EXPECT_EQ(log.events, (std::vector<std::string>{std::string("open ") + kPath,
                                                    std::string("hold ") + kPath}));
    // The hold lives as long as the StagedSetup keeps it; resetting it is what lets go of the
    // file.
    staged->hold.reset();
    EXPECT_EQ(files.held_files, 0);
  }
}

// The folder may name itself otherwise than the path it was opened by (on
// Windows, the long form of a temporary directory given with short names):
// the file is written, checked and started by the folder's own path.
TEST(Staging, FileLiesUnderTheFolderOwnPath) {
  fakes::EventLog log;
  FakeStagingFileSystem files(log);
  files.temporary = "/tmp/KISA~1/";
  files.folder_own_path = "/tmp/kisa ad/zefora-kurulum";
  const std::string expected = "/tmp/kisa ad/zefora-kurulum/ZEFORA_1.4.2_setup.exe";

  const Outcome<StagedSetup> staged = stage_setup_file(files, sample(1000), "1.4.2");

  ASSERT_TRUE(staged.has_value()) << staged.error().text;
  // The folder is made by the path given, and only the file's path follows the name the folder
  // reports. The trailing slash of the temporary directory is not doubled.
  EXPECT_EQ(files.created_folders, std::vector<std::string>{"/tmp/KISA~1/zefora-kurulum"});
  EXPECT_EQ(staged->full_path, expected);
  EXPECT_EQ(files.files.at(expected), sample(1000));
}

TEST(Staging, ReadsTheHeldFileBackInBlocksOfAnySize) {
  using Kind = ReadResult::Kind;
  const struct {
    const char* name;
    // The scripted reads deliver 1 + 65535 + 7 = 65543 of the 200000 bytes, and unscripted reads
    // the rest. The comparison has to advance by what each read returned, and an interrupted read
    // must not count as the end.
    std::deque<ReadResult> script;
  } cases[] = {
      {"whole blocks", {}},
      {"short and interrupted reads",
       {{Kind::kRead, 1, {}},
        {Kind::kInterrupted, 0, {}},
        {Kind::kRead, 65535, {}},
        {Kind::kRead, 7, {}},
        {Kind::kInterrupted, 0, {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::EventLog log;
    FakeStagingFileSystem files(log);
    files.read_script = c.script;

    const Outcome<StagedSetup> staged = stage_setup_file(files, sample(200000), "1.4.2");

    ASSERT_TRUE(staged.has_value()) << staged.error().text;
    EXPECT_EQ(files.held_files, 1);
  }
}

TEST(Staging, EachFailureHasItsTextAndClosesTheFile) {
  using Kind = WriteResult::Kind;
  const SystemError denied{"Permission denied (os error 13)"};
  const SystemError io_error{"I/O error (os error 5)"};
  const std::string changed(kStagedFileChangedText);
  // More than one block of the read-back, so that a change past the first
  // block is seen too.
  constexpr std::size_t kSize = 70000;
  const struct {
    const char* name;
    // Run on the fresh fake just before staging, to set the one thing that goes wrong.
    std::function<void(FakeStagingFileSystem&)> change;
    std::string text;
    // Shows how far staging got: 0 before any write, 300 after one full write, kSize once
    // everything was written. A partly written file is left in place.
    std::size_t bytes_left;  // in the file afterwards
  } cases[] = {
      {"no temporary directory",
       [](FakeStagingFileSystem& f) {
         f.temporary_failure = SystemError{"Not found (os error 2)"};
       },
       "Geçici klasör açılamadı: Not found (os error 2)", 0},
      {"folder cannot be made",
       [](FakeStagingFileSystem& f) {
         f.folder_failure = SystemError{"File exists (os error 17)"};
       },
       "Geçici klasör açılamadı: File exists (os error 17)", 0},
      {"file cannot be opened", [&](FakeStagingFileSystem& f) { f.open_failure = denied; },
       "Dosya yazılamadı: Permission denied (os error 13)", 0},
      {"a write fails",
       [&](FakeStagingFileSystem& f) {
         f.write_script = {{Kind::kWritten, 300, {}}, {Kind::kFailed, 0, denied}};
       },
       "Dosya yazılamadı: Permission denied (os error 13)", 300},
      {"a write takes nothing",
       [](FakeStagingFileSystem& f) {
         // A write that takes nothing ends staging with an error, while an interrupted one is
         // repeated. Repeating both would loop forever on a file that accepts no more.
         f.write_script = {
             {Kind::kWritten, 300, {}}, {Kind::kInterrupted, 0, {}}, {Kind::kWritten, 0, {}}};
       },
       "Dosya yazılamadı: failed to write whole buffer", 300},
      {"flush fails", [&](FakeStagingFileSystem& f) { f.flush_failure = io_error; },
       "Dosya yazılamadı: I/O error (os error 5)", kSize},
      {"the hold cannot be taken",
       [](FakeStagingFileSystem& f) {
         f.hold_failure = SystemError{"Sharing violation. (os error 32)"};
       },
       "Dosya yazılamadı: Sharing violation. (os error 32)", kSize},
      {"reading back fails",
       [&](FakeStagingFileSystem& f) {
         f.read_script = {{ReadResult::Kind::kRead, 100, {}},
                          {ReadResult::Kind::kFailed, 0, io_error}};
       },
       "Dosya yazılamadı: I/O error (os error 5)", kSize},
      {"another file under the name", [](FakeStagingFileSystem& f) { f.hold_replaced = true; },
       changed, kSize},
      {"the hold names the file by another path",
       [](FakeStagingFileSystem& f) { f.held_path = "/tmp/zefora-kurulum/ZEFORA_root_setup.exe"; },
       changed, kSize},
      {"the hold names the file by the path in another case",
       [](FakeStagingFileSystem& f) { f.held_path = "/tmp/zefora-kurulum/zefora_1.4.2_setup.exe"; },
       changed, kSize},
      {"a byte changed in the last block",
       [](FakeStagingFileSystem& f) {
         // Index 69999, past the first block, so comparing only the first block would miss it.
         f.change_before_hold = [](std::vector<std::uint8_t>& b) { b[kSize - 1] ^= 0x80; };
       },
       changed, kSize},
      {"a byte changed in the first block",
       [](FakeStagingFileSystem& f) {
         f.change_before_hold = [](std::vector<std::uint8_t>& b) { b[0] ^= 0x01; };
       },
       changed, kSize},
      {"cut short by one byte",
       [](FakeStagingFileSystem& f) {
         f.change_before_hold = [](std::vector<std::uint8_t>& b) { b.pop_back(); };
       },
       changed, kSize - 1},
      {"one byte more",
       [](FakeStagingFileSystem& f) {
         // All 70000 expected bytes still match here; only the extra length gives the change away.
         f.change_before_hold = [](std::vector<std::uint8_t>& b) { b.push_back(0); };
       },
       changed, kSize + 1},
      {"emptied",
       [](FakeStagingFileSystem& f) {
         f.change_before_hold = [](std::vector<std::uint8_t>& b) { b.clear(); };
       },
       changed, 0},
      {"memory runs out with the file open",
       [](FakeStagingFileSystem& f) {
         // The exception is thrown inside the staging call and has to come back as an ordinary
         // error text, with the file closed on the way out.
         f.change_before_hold = [](std::vector<std::uint8_t>&) { throw std::bad_alloc(); };
       },
       "Dosya yazılamadı: out of memory", kSize},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::EventLog log;
    FakeStagingFileSystem files(log);
    // Makes the scripted writes of 300 bytes full calls, which gives the 300 in bytes_left.
    files.largest_write = 300;
    c.change(files);

    const Outcome<StagedSetup> staged = stage_setup_file(files, sample(kSize), "1.4.2");

    ASSERT_FALSE(staged.has_value());
    EXPECT_EQ(staged.error().text, c.text);
    EXPECT_EQ(files.open_files, 0);
    EXPECT_EQ(files.open_folders, 0);
    EXPECT_EQ(files.held_files, 0) << "a file that is not the verified one stays held";
    const auto file = files.files.find(kPath);
    // A file that was never created and one that was emptied both count as 0.
    EXPECT_EQ(file == files.files.end() ? 0 : file->second.size(), c.bytes_left);
  }
}

}  // namespace
}  // namespace zefora
