#include "setup/win32/win32_staging.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/file_bytes.hpp"
#include "support/win32/child_program.hpp"
#include "support/win32/scratch_folder.hpp"

namespace zefora {
namespace {

using test::bytes_of;
using test::read_file;
using test::write_file;
using testing_support::ChildProgram;
using testing_support::ScratchFolder;
using testing_support::TemporaryDirectoryOverride;
using testing_support::wide_path;

// The expected system texts are the ones Wine's message table gives.

// A handle opened by "another program", closed at the end of the test.
class HeldFile {
 public:
  HeldFile(const std::string& path, DWORD share, DWORD access = GENERIC_READ, DWORD flags = 0)
      : handle_(CreateFileW(wide_path(path).c_str(), access, share, nullptr, OPEN_EXISTING, flags,
                            nullptr)) {}
  ~HeldFile() {
    if (handle_ != INVALID_HANDLE_VALUE)
      CloseHandle(handle_);
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  bool is_open() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

void make_folder(const std::string& path) {
  ASSERT_TRUE(CreateDirectoryW(wide_path(path).c_str(), nullptr)) << path;
}

// The short form of an existing path; fails the test when the path has none.
std::string short_path(const std::string& path) {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = GetShortPathNameW(wide_path(path).c_str(), buffer, MAX_PATH + 1);
  EXPECT_GT(length, 0u) << path;
  EXPECT_LT(length, static_cast<DWORD>(MAX_PATH + 1)) << path;
  std::string utf8(static_cast<std::size_t>(length) * 3, '\0');
  const int size = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), utf8.data(),
                                       static_cast<int>(utf8.size()), nullptr, nullptr);
  utf8.resize(static_cast<std::size_t>(size > 0 ? size : 0));
  EXPECT_NE(utf8, path) << "no short name to test with";
  return utf8;
}

const std::string kSetupBytes("MZ\x90\0\x03\0setup\r\n\xff", 15);

TEST(Win32Staging, TemporaryDirectoryEndsWithABackslash) {
  ScratchFolder scratch;
  // Near the longest temporary directory Wine reports (259 units with the
  // backslash), in letters that take two UTF-8 bytes each other unit.
  std::string longest = scratch.path() + "\\";
  while (wide_path(longest).size() < MAX_PATH - 2)
    longest += wide_path(longest).size() % 2 == 0 ? "ğ" : "i";
  const std::string cases[] = {scratch.path(), scratch.path() + "\\", longest};
  for (const std::string& tmp : cases) {
    TemporaryDirectoryOverride override_tmp(tmp);
    const auto directory = make_win32_staging()->temporary_directory();
    ASSERT_TRUE(directory) << tmp << ": " << directory.error().text;
    EXPECT_EQ(*directory, tmp.ends_with('\\') ? tmp : tmp + "\\") << tmp;
  }
}

TEST(Win32Staging, WritesTheSetupIntoTheStagingFolder) {
  const struct {
    const char* name;
    std::function<void(const ScratchFolder&)> before;
    std::string tmp_below_scratch;  // the temporary directory, relative to the scratch folder
    std::string folder;             // the staging folder's name as it lies on disk
  } cases[] = {
      {"fresh folder", [](const ScratchFolder&) {}, "", "zefora-kurulum"},
      {"missing folders above", [](const ScratchFolder&) {}, "\\yeni\\iç içe", "zefora-kurulum"},
      {"folder of an earlier run with an old longer file",
       [](const ScratchFolder& s) {
         make_folder(s / "zefora-kurulum");
         write_file(wide_path(s / "zefora-kurulum\\ZEFORA_1.4.2_setup.exe"),
                    std::string(4096, 'x'));
       },
       "", "zefora-kurulum"},
      // Windows names ignore case: the folder is reused, and keeps its own.
      {"folder of an earlier run in another case",
       [](const ScratchFolder& s) { make_folder(s / "ZEFORA-Kurulum"); }, "", "ZEFORA-Kurulum"},
      {"temporary directory given by its short name",
       [](const ScratchFolder& s) { make_folder(s / "uzun bir klasör adı"); },
       "\\uzun bir klasör adı", "zefora-kurulum"},
      {"read-only old file",
       [](const ScratchFolder& s) {
         make_folder(s / "zefora-kurulum");
         const std::string old = s / "zefora-kurulum\\ZEFORA_1.4.2_setup.exe";
         write_file(wide_path(old), "old");
         ASSERT_TRUE(SetFileAttributesW(wide_path(old).c_str(), FILE_ATTRIBUTE_READONLY));
       },
       "", "zefora-kurulum"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    c.before(scratch);
    const std::string tmp = scratch.path() + c.tmp_below_scratch;
    // The temporary directory as Windows may report it, with short names;
    // the file lies under the long ones.
    const std::string given = c.tmp_below_scratch.starts_with("\\uzun") ? short_path(tmp) : tmp;
    TemporaryDirectoryOverride override_tmp(given);

    const auto staging = make_win32_staging();
    auto staged = stage_setup_file(*staging, bytes_of(kSetupBytes), "1.4.2");

    ASSERT_TRUE(staged) << staged.error().text;
    const std::string expected = tmp + "\\" + c.folder + "\\ZEFORA_1.4.2_setup.exe";
    EXPECT_EQ(staged->full_path, expected);
    EXPECT_EQ(read_file(wide_path(expected)), kSetupBytes);
    // A replaced read-only file is a new file. Wine, unlike Windows, lets the
    // old one be opened for writing, so the attribute is what tells them apart.
    EXPECT_EQ(GetFileAttributesW(wide_path(expected).c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    // Held for reading only: others may read it, nobody may have it alone.
    EXPECT_TRUE(HeldFile(expected, FILE_SHARE_READ).is_open());
    EXPECT_FALSE(HeldFile(expected, 0).is_open());
    // Released, staging has let go of the file: nobody else holds it open.
    staged->hold.reset();
    EXPECT_TRUE(HeldFile(expected, 0).is_open());
  }
}

TEST(Win32Staging, LeavesTheRestOfAReusedFolderAlone) {
  ScratchFolder scratch;
  make_folder(scratch / "zefora-kurulum");
  write_file(wide_path(scratch / "zefora-kurulum\\ZEFORA_1.0.0_setup.exe"), "earlier release");
  TemporaryDirectoryOverride override_tmp(scratch.path());

  const auto staged = stage_setup_file(*make_win32_staging(), bytes_of(kSetupBytes), "2.0.1");

  ASSERT_TRUE(staged) << staged.error().text;
  EXPECT_EQ(read_file(wide_path(scratch / "zefora-kurulum\\ZEFORA_2.0.1_setup.exe")), kSetupBytes);
  EXPECT_EQ(read_file(wide_path(scratch / "zefora-kurulum\\ZEFORA_1.0.0_setup.exe")),
            "earlier release");
}

// The names of the files in `folder`, found by a listing; a folder that
// cannot be listed fails the test (a missing folder is not an empty one).
std::vector<std::wstring> names_in(const std::string& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(wide_path(folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    ADD_FAILURE() << "cannot list " << folder << " (code " << code << ")";
    return names;
  }
  do {
    if (std::wstring(found.cFileName) != L"." && std::wstring(found.cFileName) != L"..")
      names.push_back(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

// An old file that cannot be removed is cut and written again; one under the
// name in another case (Windows names ignore case) keeps its own case on
// disk, and is started by the path written all the same: the held handle
// names that very file, in the held folder.
TEST(Win32Staging, ReusesAnOldFileThatCannotBeRemoved) {
  const struct {
    const char* old_name;
    bool held_elsewhere;
  } cases[] = {
      {"ZEFORA_2.0.1_setup.exe", true},
      {"zefora_2.0.1_SETUP.exe", true},
      {"zefora_2.0.1_SETUP.exe", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.old_name << (c.held_elsewhere ? ", held elsewhere" : ""));
    ScratchFolder scratch;
    make_folder(scratch / "zefora-kurulum");
    const std::string old = scratch / "zefora-kurulum\\" + c.old_name;
    write_file(wide_path(old), std::string(100000, 'o'));
    // Open elsewhere without delete sharing: the removal fails, opening works.
    std::optional<HeldFile> held;
    if (c.held_elsewhere) {
      held.emplace(old, FILE_SHARE_READ | FILE_SHARE_WRITE);
      ASSERT_TRUE(held->is_open());
    }
    TemporaryDirectoryOverride override_tmp(scratch.path());

    const auto staged = stage_setup_file(*make_win32_staging(), bytes_of(kSetupBytes), "2.0.1");

    ASSERT_TRUE(staged) << staged.error().text;
    EXPECT_EQ(staged->full_path, scratch / "zefora-kurulum\\ZEFORA_2.0.1_setup.exe");
    EXPECT_EQ(read_file(wide_path(staged->full_path)), kSetupBytes);
    // One file: the old one, written again, in whichever case it now has.
    EXPECT_EQ(names_in(scratch / "zefora-kurulum").size(), 1u);
    // The hold is on that file: nobody may have it alone.
    EXPECT_FALSE(HeldFile(staged->full_path, 0).is_open());
  }
}

TEST(Win32Staging, FailuresCarryTheSystemText) {
  const struct {
    const char* name;
    std::function<void(const ScratchFolder&, std::vector<std::unique_ptr<HeldFile>>&)> before;
    std::string tmp_below_scratch;
    std::string text;
  } cases[] = {
      {"a file named like the staging folder",
       [](const ScratchFolder& s, auto&) {
         write_file(wide_path(s / "zefora-kurulum"), "not a folder");
       },
       "", "Geçici klasör açılamadı: File already exists. (os error 183)"},
      {"a file where a folder above should be",
       [](const ScratchFolder& s, auto&) { write_file(wide_path(s / "dosya"), "not a folder"); },
       "\\dosya\\alt", "Geçici klasör açılamadı: File already exists. (os error 183)"},
      {"old file held open without write or delete sharing",
       [](const ScratchFolder& s, auto& held) {
         make_folder(s / "zefora-kurulum");
         const std::string old = s / "zefora-kurulum\\ZEFORA_1.4.2_setup.exe";
         write_file(wide_path(old), "old");
         held.push_back(std::make_unique<HeldFile>(old, FILE_SHARE_READ));
         ASSERT_TRUE(held.back()->is_open());
       },
       "", "Dosya yazılamadı: Sharing violation. (os error 32)"},
      {"the temporary directory open for deleting elsewhere",
       [](const ScratchFolder& s, auto& held) {
         // As a program that is about to move or remove it: the folder cannot be held.
         held.push_back(std::make_unique<HeldFile>(
             s.path(), FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, DELETE,
             FILE_FLAG_BACKUP_SEMANTICS));
         ASSERT_TRUE(held.back()->is_open());
       },
       "", "Geçici klasör açılamadı: Sharing violation. (os error 32)"},
      {"a folder where the file should be",
       [](const ScratchFolder& s, auto&) {
         make_folder(s / "zefora-kurulum");
         make_folder(s / "zefora-kurulum\\ZEFORA_1.4.2_setup.exe");
       },
       "", "Dosya yazılamadı: Access denied. (os error 5)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    std::vector<std::unique_ptr<HeldFile>> held;
    c.before(scratch, held);
    TemporaryDirectoryOverride override_tmp(scratch.path() + c.tmp_below_scratch);

    const auto staged = stage_setup_file(*make_win32_staging(), bytes_of(kSetupBytes), "1.4.2");

    ASSERT_FALSE(staged) << staged->full_path;
    EXPECT_EQ(staged.error().text, c.text);
  }
}

// Another program of the same user (file_swapper_main.cpp) tries each attack
// once while staging holds the file, and once after the hold is released.
TEST(Win32Staging, HeldFileCanBeReadButNotChangedRenamedOrRemoved) {
  const struct {
    const char* attack;
    bool works_while_held;
  } cases[] = {
      {"rename", false}, {"replace", false}, {"overwrite", false},
      {"delete", false}, {"read", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attack);
    ScratchFolder scratch;
    TemporaryDirectoryOverride override_tmp(scratch.path());
    auto staged = stage_setup_file(*make_win32_staging(), bytes_of(kSetupBytes), "1.4.2");
    ASSERT_TRUE(staged) << staged.error().text;
    const std::string other = scratch / "other.exe";
    write_file(wide_path(other), "MZ another program");
    const auto attack = [&] {
      ChildProgram swapper(ZEFORA_TEST_FILE_SWAPPER, {"once", c.attack, staged->full_path, other});
      return swapper.wait(60000);
    };

    const std::optional<DWORD> while_held = attack();

    ASSERT_TRUE(while_held) << "the swapper did not end within 60 s";
    EXPECT_EQ(*while_held == 0, c.works_while_held) << "code " << *while_held;
    EXPECT_EQ(read_file(wide_path(staged->full_path)), kSetupBytes);

    staged->hold.reset();
    const std::optional<DWORD> released = attack();
    ASSERT_TRUE(released) << "the swapper did not end within 60 s";
    EXPECT_EQ(*released, 0u) << "the attack cannot work at all, so the check above proves nothing";
  }
}

// The staging folder and every folder above it stay as they are while the
// staged setup is held: another program of the same user (the swapper) cannot
// move one away and put something else under its name, so the path that is
// started keeps naming the held file.
TEST(Win32Staging, FoldersOfTheHeldFileCannotBeMovedAway) {
  const struct {
    const char* name;
    std::string below_scratch;  // the folder attacked
  } cases[] = {
      {"the staging folder", "\\üst\\geçici\\zefora-kurulum"},
      {"the temporary directory", "\\üst\\geçici"},
      {"a folder above it", "\\üst"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    TemporaryDirectoryOverride override_tmp(scratch / "üst\\geçici");
    auto staged = stage_setup_file(*make_win32_staging(), bytes_of(kSetupBytes), "1.4.2");
    ASSERT_TRUE(staged) << staged.error().text;
    const std::string other = scratch / "other.exe";
    write_file(wide_path(other), "MZ another program");
    const std::string folder = scratch.path() + c.below_scratch;
    const auto attack = [&] {
      ChildProgram swapper(ZEFORA_TEST_FILE_SWAPPER, {"once", "rename", folder, other});
      return swapper.wait(60000);
    };

    const std::optional<DWORD> while_held = attack();

    ASSERT_TRUE(while_held) << "the swapper did not end within 60 s";
    EXPECT_EQ(*while_held, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(read_file(wide_path(staged->full_path)), kSetupBytes);

    staged->hold.reset();
    const std::optional<DWORD> released = attack();
    ASSERT_TRUE(released) << "the swapper did not end within 60 s";
    EXPECT_EQ(*released, 0u) << "the attack cannot work at all, so the check above proves nothing";
  }
}

// Another program of the same user moves the temporary directory away, with
// the open staging folder in it, right after the staging folder's final path
// was read, and puts a folder of its own under the old names. The folders
// then held by that path are the new ones: the staging folder's identity,
// compared once they are held, tells the folder opened from the one named.
TEST(Win32Staging, AFolderMovedAwayBeforeTheFoldersAboveAreHeldIsRefused) {
  ScratchFolder scratch;
  const std::string tmp = scratch / "üst\\geçici";
  const std::string moved = scratch / "üst\\taşındı";
  TemporaryDirectoryOverride override_tmp(tmp);
  std::optional<DWORD> move_failure;
  int calls = 0;
  Win32StagingHooks hooks;
  hooks.after_folder_final_path = [&](const std::string& final_path) {
    ++calls;
    EXPECT_EQ(final_path, tmp + "\\zefora-kurulum");
    if (!MoveFileExW(wide_path(tmp).c_str(), wide_path(moved).c_str(), 0)) {
      move_failure = GetLastError();
      return;
    }
    make_folder(tmp);
    make_folder(tmp + "\\zefora-kurulum");
  };

  const auto staged = stage_setup_file(*make_win32_staging(hooks), bytes_of(kSetupBytes), "1.4.2");

  EXPECT_EQ(calls, 1);
  if (move_failure) {
    // Windows refuses to move a folder while a folder below it is open: the
    // attack cannot happen there, and the setup lies where it was written.
    EXPECT_TRUE(*move_failure == static_cast<DWORD>(ERROR_ACCESS_DENIED) ||
                *move_failure == static_cast<DWORD>(ERROR_SHARING_VIOLATION))
        << "code " << *move_failure;
    ASSERT_TRUE(staged) << staged.error().text;
    EXPECT_EQ(read_file(wide_path(tmp + "\\zefora-kurulum\\ZEFORA_1.4.2_setup.exe")), kSetupBytes);
    return;
  }
  ASSERT_FALSE(staged) << "staged in the other program's folder: " << staged->full_path;
  EXPECT_EQ(staged.error().text, "Geçici klasör açılamadı: File already exists. (os error 183)");
  EXPECT_TRUE(names_in(tmp + "\\zefora-kurulum").empty());
  EXPECT_TRUE(names_in(moved + "\\zefora-kurulum").empty());
}

// Between the write handle and the hold the file is unguarded (the write
// handle shares deleting): a file put in its place then is told from the
// written one by its identity, even when it holds the same bytes.
TEST(Win32Staging, HoldTellsTheWrittenFileFromAnotherInItsPlace) {
  const struct {
    const char* name;
    bool put_copy;
    HoldResult::Kind kind;
  } cases[] = {
      {"left alone", false, HoldResult::Kind::kHeld},
      {"a copy put in its place", true, HoldResult::Kind::kReplaced},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    const auto staging = make_win32_staging();
    auto folder = staging->open_folder(scratch / "zefora-kurulum");
    ASSERT_TRUE(folder) << folder.error().text;
    auto file = (*folder)->open_for_writing("ZEFORA_1.4.2_setup.exe");
    ASSERT_TRUE(file) << file.error().text;
    const WriteResult written = (*file)->write(bytes_of(kSetupBytes));
    ASSERT_EQ(written.written, kSetupBytes.size());
    ASSERT_TRUE((*file)->flush());
    const std::string path = scratch / "zefora-kurulum\\ZEFORA_1.4.2_setup.exe";
    if (c.put_copy) {
      ASSERT_TRUE(MoveFileExW(wide_path(path).c_str(), wide_path(path + ".moved").c_str(), 0));
      write_file(wide_path(path), kSetupBytes);
    }

    const HoldResult held = (*file)->hold();

    EXPECT_EQ(held.kind, c.kind) << held.error.text;
    EXPECT_EQ(held.hold != nullptr, c.kind == HoldResult::Kind::kHeld);
  }
}

TEST(Win32Staging, SystemErrorTextFromFormatMessage) {
  const struct {
    std::uint32_t code;
    const char* text;
  } cases[] = {
      {183, "File already exists. (os error 183)"},
      {5, "Access denied. (os error 5)"},
      {1234567, "OS Error 1234567 (FormatMessageW() returned error 317)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(system_error_text(c.code), c.text) << c.code;
}

TEST(Win32Staging, SystemErrorTextFromWhatFormatMessageGave) {
  const struct {
    std::uint32_t code;
    std::expected<std::u16string_view, std::uint32_t> message;
    const char* text;
  } cases[] = {
      {5, u"Erişim engellendi.\r\n", "Erişim engellendi. (os error 5)"},
      {2, u"Emoji \U0001F600 \t\n\f\r ", "Emoji \xF0\x9F\x98\x80 (os error 2)"},
      {7, std::u16string_view(u"a\xD800", 2),
       "OS Error 7 (FormatMessageW() returned invalid UTF-16)"},
      {7, std::u16string_view(u"\xDC00z", 2),
       "OS Error 7 (FormatMessageW() returned invalid UTF-16)"},
      {4294967295u, std::unexpected(122u),
       "OS Error 4294967295 (FormatMessageW() returned error 122)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(system_error_text_from(c.code, c.message), c.text) << c.code;
}

}  // namespace
}  // namespace zefora
