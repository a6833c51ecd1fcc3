/*
 * Stages setup files through stage_setup_file on the real POSIX file system and checks path,
 * bytes, modes and the exact refusal texts. The fixture points TMPDIR at a fresh folder, and since
 * staging takes its directory from that variable, tests steer it by changing the variable.
 * InterferingStaging sits between staging and the real file system, forwards the calls and runs a
 * callback at fixed moments, so a swap of a folder or file lands at a known point between two
 * steps. Staging that has to give up root, or that might wait for ever, runs in a child process,
 * which reports its outcome as text for the parent to compare.
 */
#include "setup/posix/posix_staging.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "setup/posix/posix_launcher.hpp"
#include "support/file_bytes.hpp"
#include "support/forked_child.hpp"
#include "support/marker_script.hpp"

namespace zefora {
namespace {

namespace fs = std::filesystem;

// Passed as a bare number to chown, setgid and setuid, so no account needs to exist under it.
constexpr uid_t kNobody = 65534;

// The values run 1, 14, 27 and wrap at 256 (i = 20 gives 261, stored as 5). As 13 is odd, they
// repeat only after 256 bytes, so a lost or doubled stretch shows unless its length is a multiple
// of 256.
std::vector<std::uint8_t> sample(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 13 + 1);
  return bytes;
}

using test::read_file;
using test::write_file;

// Turns the bytes into the string type that read_file results are compared with; zero bytes are
// kept, since the length comes from the iterators.
std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// Looks at the name itself, so a link left in a file's place shows the link's own mode. The mask
// keeps the set-id and sticky bits, so a comparison with 0700 rules those out too. If lstat fails,
// the zeroed struct gives 0, which matches no expected mode.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// A temporary folder that TMPDIR points at for the test; both are undone at
// the end, also when the test fails.
class PosixStaging : public ::testing::Test {
 protected:
  void SetUp() override {
    // temp_directory_path reads TMPDIR itself, so this has to come before use_tmpdir changes it.
    std::string pattern = (fs::temp_directory_path() / "zefora-staging-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, which is why pattern is not const and
    // is copied to base_ only afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    base_ = pattern;
    // Other users must be able to reach it for the tests that drop rights.
    fs::permissions(base_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    // The text is copied before the variable changes, because a later setenv may invalidate the
    // pointer getenv gave.
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr)
      old_tmpdir_ = old;
    use_tmpdir(base_.string());
  }

  void TearDown() override {
    if (old_tmpdir_)
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    // Errors are dropped so that cleaning up cannot fail a test; an iterator that cannot be opened
    // equals the end and skips the loop. A folder is entered only by the increment after its
    // visit, so it has its owner bits back before its contents are listed. Links are left out
    // because fs::permissions would change their targets.
    std::error_code ignored;
    // Undo read-only modes so that everything can be removed.
    for (auto it = fs::recursive_directory_iterator(base_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored))
      if (!it->is_symlink())
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(base_, ignored);
  }

  // Changes the variable for the whole process; a child forked later inherits it.
  void use_tmpdir(const std::string& value) { ::setenv("TMPDIR", value.c_str(), 1); }

  // Where staging works as long as TMPDIR is base_; nothing is created here. Tests that point
  // TMPDIR elsewhere have to build their own expected path.
  fs::path folder() const { return base_ / "zefora-kurulum"; }
  fs::path staged() const { return folder() / "ZEFORA_1.4.2_setup.exe"; }

  fs::path base_;
  // Nothing when TMPDIR was unset, which TearDown restores differently from a variable that was
  // set but empty.
  std::optional<std::string> old_tmpdir_;
  PosixStagingFileSystem files_;
};

// One files_ object serves all rows, so the variable must be read at each call; a directory
// remembered from the first row would fail the third.
TEST_F(PosixStaging, TemporaryDirectoryEndsWithSlash) {
  const struct {
    std::optional<std::string> tmpdir;
    const char* directory;
  } cases[] = {
      {std::nullopt, "/tmp/"},
      {"", "/tmp/"},
      {"/var/tmp", "/var/tmp/"},
      {"/var/tmp/", "/var/tmp/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpdir.value_or("(unset)"));
    if (c.tmpdir)
      use_tmpdir(*c.tmpdir);
    else
      ::unsetenv("TMPDIR");
    // A failed call compares unequal to the text here, so it fails the row without being
    // dereferenced.
    EXPECT_EQ(files_.temporary_directory(), c.directory);
  }
}

TEST_F(PosixStaging, WritesTheFileWithOwnerOnlyModes) {
  use_tmpdir((base_ / "a" / "b").string());  // missing folders above are created too
  const std::vector<std::uint8_t> bytes = sample(300000);

  const Outcome<StagedSetup> staged = stage_setup_file(files_, bytes, "1.4.2");

  ASSERT_TRUE(staged.has_value()) << staged.error().text;
  const fs::path expected = base_ / "a" / "b" / "zefora-kurulum" / "ZEFORA_1.4.2_setup.exe";
  EXPECT_EQ(staged->full_path, expected.string());
  EXPECT_EQ(read_file(expected), as_text(bytes));
  // The exact mode matters in both directions: the owner's execute bit lets the file be started,
  // and no other user gets a bit.
  EXPECT_EQ(mode_of(expected), 0700u);
  EXPECT_EQ(mode_of(expected.parent_path()), 0700u);
}

// The first version meets a longer, read-only file and the second a link to a file outside the
// folder. Both must give way to a new file, while the unrelated neighbour stays.
TEST_F(PosixStaging, ReusesTheFolderAndReplacesAnOldFile) {
  fs::create_directory(folder());
  // create_directory leaves the mode to the umask, and a umask of 002 would give a group-writable
  // folder, which staging refuses.
  fs::permissions(folder(), fs::perms::owner_all);
  write_file(folder() / "other.txt", "kept");
  write_file(staged(), std::string(5000, 'x'));
  fs::permissions(staged(), fs::perms::owner_read);  // read-only, from an earlier run
  const fs::path outside = base_ / "outside";
  write_file(outside, "not ours");
  fs::create_symlink(outside, folder() / "ZEFORA_2.0_setup.exe");

  for (const char* version : {"1.4.2", "2.0"}) {
    SCOPED_TRACE(version);
    const Outcome<StagedSetup> staged = stage_setup_file(files_, sample(10), version);
    ASSERT_TRUE(staged.has_value()) << staged.error().text;
    EXPECT_EQ(read_file(staged->full_path), as_text(sample(10)));
    // read_file would follow a link that had been left in place; the mode, read without following,
    // shows that a plain 0700 file replaced it.
    EXPECT_EQ(mode_of(staged->full_path), 0700u);
  }
  EXPECT_EQ(read_file(folder() / "other.txt"), "kept");
  EXPECT_EQ(read_file(outside), "not ours") << "written through a link";
}

// Goes below stage_setup_file, which removes the old file first and so would hide whether the open
// truncates. Without truncation, 4990 of the 5000 old bytes would remain after the 10 new ones.
TEST_F(PosixStaging, OpeningAnExistingLongerFileCutsIt) {
  fs::create_directory(folder());
  fs::permissions(folder(), fs::perms::owner_all);
  write_file(staged(), std::string(5000, 'x'));

  auto opened = files_.open_folder(folder().string());
  ASSERT_TRUE(opened.has_value()) << opened.error().text;
  auto file = (*opened)->open_for_writing(staged().filename().string());
  ASSERT_TRUE(file.has_value()) << file.error().text;
  const std::vector<std::uint8_t> bytes = sample(10);
  const WriteResult written = (*file)->write(bytes);
  EXPECT_EQ(written.kind, WriteResult::Kind::kWritten);
  EXPECT_EQ(written.written, 10u);
  EXPECT_TRUE((*file)->flush().has_value());
  // The arrow reaches the unique_ptr inside the expected, so this destroys the open file before
  // its content is read back; the expected itself still holds a value, now a null pointer.
  file->reset();

  EXPECT_EQ(read_file(staged()), as_text(bytes));
}

// Opens the name directly, without the removal that stage_setup_file does first, so that the link
// is still there when the open meets it.
TEST_F(PosixStaging, NeverWritesThroughALink) {
  fs::create_directory(folder());
  fs::permissions(folder(), fs::perms::owner_all);
  const fs::path outside = base_ / "outside";
  write_file(outside, "not ours");
  fs::create_symlink(outside, staged());

  auto opened = files_.open_folder(folder().string());
  ASSERT_TRUE(opened.has_value()) << opened.error().text;
  auto file = (*opened)->open_for_writing(staged().filename().string());

  ASSERT_FALSE(file.has_value());
  // ELOOP, which open gives for a link as the last part of the path when told not to follow it;
  // the number is Linux's.
  EXPECT_EQ(file.error().text, "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(read_file(outside), "not ours");
}

TEST_F(PosixStaging, RefusesWhatStandsInTheWay) {
  const std::string exists = "Geçici klasör açılamadı: File exists (os error 17)";
  const std::string denied = "Geçici klasör açılamadı: Permission denied (os error 13)";
  // Each row prepares one obstacle and gives the full text staging must return. A row with
  // needs_root is passed over for ordinary users.
  const struct {
    const char* name;
    std::function<void(const fs::path& folder)> prepare;
    std::string text;
    bool needs_root;
  } cases[] = {
      {"a file where the folder belongs", [](const fs::path& f) { write_file(f, "x"); }, exists,
       false},
      {"a file above the folder",
       [&](const fs::path&) {
         // The obstacle is one level higher: staging would have to create plain/tmp first, and
         // plain is a file.
         write_file(base_ / "plain", "x");
         use_tmpdir((base_ / "plain" / "tmp").string());
       },
       exists, false},
      {"a link to a folder",
       [&](const fs::path& f) {
         // The target exists and belongs to the test's own user, yet the link has to be refused,
         // not followed.
         fs::create_directory(base_ / "elsewhere");
         fs::create_symlink(base_ / "elsewhere", f);
       },
       denied, false},
      {"a folder its group may write to",
       [](const fs::path& f) {
         fs::create_directory(f);
         fs::permissions(f, fs::perms::owner_all | fs::perms::group_write);
       },
       denied, false},
      {"a folder only others may write to",
       [](const fs::path& f) {
         fs::create_directory(f);
         // Mode 0702 has no group bits, so a check that looked only at group write, as the row
         // above needs, would let this folder pass.
         fs::permissions(f, fs::perms::owner_all | fs::perms::others_write);
       },
       denied, false},
      {"a folder of another user",
       [](const fs::path& f) {
         fs::create_directory(f);
         fs::permissions(f, fs::perms::owner_all);
         // The mode is already an acceptable 0700, so only the owner can bring the refusal. A
         // failing ASSERT leaves just this lambda, not the test.
         ASSERT_EQ(::chown(f.c_str(), kNobody, kNobody), 0);
       },
       denied, true},
      {"a folder where the file belongs",
       [&](const fs::path& f) {
         // Removing the old file does not take a folder away, so the open for writing still meets
         // it and fails with EISDIR.
         fs::create_directories(f / "ZEFORA_1.4.2_setup.exe");
         fs::permissions(f, fs::perms::owner_all);
       },
       "Dosya yazılamadı: Is a directory (os error 21)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0)
      continue;  // only root can give a folder away
    // An earlier row may have pointed TMPDIR below a plain file. The removal that follows takes a
    // link itself and leaves its target alone.
    use_tmpdir(base_.string());
    std::error_code ignored;
    fs::remove_all(folder(), ignored);
    c.prepare(folder());

    const Outcome<StagedSetup> staged = stage_setup_file(files_, sample(10), "1.4.2");

    ASSERT_FALSE(staged.has_value()) << staged->full_path;
    EXPECT_EQ(staged.error().text, c.text);
  }
}

// Permission bits do not bind root, so this runs as another user when the
// tests run as root.
TEST_F(PosixStaging, TemporaryFolderWithoutWritePermission) {
  const fs::path locked = base_ / "locked";
  fs::create_directory(locked);
  // Mode 0555 lets everyone enter and list the folder but lets no ordinary user create in it, so
  // making the staging folder is the step that fails.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
  // Has to be set before the child starts, since the child learns the directory only from the
  // inherited environment.
  use_tmpdir(locked.string());

  const test::ChildOutcome child = test::run_in_child([](std::FILE* report) {
    if (::geteuid() == 0) {
      // The order is fixed: once setuid has given up root, setgroups and setgid would no longer be
      // permitted. Doing this in a child leaves the test process with its own rights.
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
        std::fputs("could not drop to another user", report);
        return 2;
      }
    }
    PosixStagingFileSystem files;
    const std::vector<std::uint8_t> bytes = sample(10);
    const Outcome<StagedSetup> staged = stage_setup_file(files, bytes, "1.4.2");
    // Handed over as text because an EXPECT that failed in the child would be recorded only in the
    // child's memory.
    std::fputs(staged ? ("staged " + staged->full_path).c_str() : staged.error().text.c_str(),
               report);
    return 0;
  });

  ASSERT_TRUE(child.exited) << child.report;
  EXPECT_EQ(child.exit_code, 0) << child.report;
  EXPECT_EQ(child.report, "Geçici klasör açılamadı: Permission denied (os error 13)");
  EXPECT_FALSE(fs::exists(locked / "zefora-kurulum"));
}

// The moments between two staging calls at which someone else could act.
enum class Moment { kFolderOpened, kOldFileRemoved, kWritten, kStaged };

// The real staging, with `interfere` run at each moment; the file system the
// test sees is the one staging would meet in a shared temporary directory.
class InterferingStaging : public StagingFileSystem {
 public:
  explicit InterferingStaging(std::function<void(Moment)> interfere)
      : interfere_(std::move(interfere)) {}

  std::expected<std::string, SystemError> temporary_directory() override {
    return real_.temporary_directory();
  }
  char separator() const override { return real_.separator(); }
  std::expected<std::unique_ptr<StagingFolder>, SystemError> open_folder(
      const std::string& path) override {
    auto folder = real_.open_folder(path);
    // A failed open is passed on unchanged and no moment is announced, so the callback can count
    // on the folder being open.
    if (!folder)
      return folder;
    interfere_(Moment::kFolderOpened);
    // Folder and File keep a reference to interfere_, not a copy, so this object must outlive
    // every folder and file it gives out.
    return std::make_unique<Folder>(std::move(*folder), interfere_);
  }

 private:
  class File : public StagedFile {
   public:
    File(std::unique_ptr<StagedFile> real, std::function<void(Moment)>& interfere)
        : real_(std::move(real)), interfere_(interfere) {}
    std::size_t largest_write() const override { return real_->largest_write(); }
    WriteResult write(std::span<const std::uint8_t> bytes) override { return real_->write(bytes); }
    std::expected<void, SystemError> flush() override { return real_->flush(); }
    HoldResult hold() override {
      // Runs before the real hold, so a change made here falls between the last write and the
      // moment staging takes hold of the file.
      interfere_(Moment::kWritten);
      return real_->hold();
    }

   private:
    std::unique_ptr<StagedFile> real_;
    std::function<void(Moment)>& interfere_;
  };

  class Folder : public StagingFolder {
   public:
    Folder(std::unique_ptr<StagingFolder> real, std::function<void(Moment)>& interfere)
        : real_(std::move(real)), interfere_(interfere) {}
    std::string path() const override { return real_->path(); }
    void remove_file(const std::string& name) override {
      real_->remove_file(name);
      // Comes after the removal and before open_for_writing, so what the callback puts under the
      // name is not removed again. It runs whether or not there was an old file.
      interfere_(Moment::kOldFileRemoved);
    }
    std::expected<std::unique_ptr<StagedFile>, SystemError> open_for_writing(
        const std::string& name) override {
      auto file = real_->open_for_writing(name);
      if (!file)
        return file;
      // Wrapped so that the later hold is announced as well.
      return std::make_unique<File>(std::move(*file), interfere_);
    }

   private:
    std::unique_ptr<StagingFolder> real_;
    std::function<void(Moment)>& interfere_;
  };

  PosixStagingFileSystem real_;
  std::function<void(Moment)> interfere_;
};

// Another user's program put where the staged one was to be started from.
TEST_F(PosixStaging, WhatIsStartedIsTheFileThatWasWritten) {
  // Both scripts are given the same marker path, so its content tells which of the two ran.
  const fs::path marker = base_ / "marker";
  const std::string written = test::marker_script("written", marker);
  const std::string other = test::marker_script("other", marker);
  const auto put_other = [&](const fs::path& path) {
    write_file(path, other);
    // The other program must be startable; otherwise a launch that wrongly picked it would merely
    // fail instead of writing its marker.
    fs::permissions(path, fs::perms::owner_all);
  };
  // The folder renamed away and another one, with another program, in its place.
  const auto swap_folder = [&] {
    // An open descriptor follows a renamed folder, so staging that works from its opened folder
    // goes on inside base_/moved, while the path now leads to the other program.
    fs::rename(folder(), base_ / "moved");
    fs::create_directory(folder());
    // The replacement has the owner and mode staging accepts, so looking at the path again would
    // give no reason to refuse it.
    fs::permissions(folder(), fs::perms::owner_all);
    put_other(staged());
  };
  // Builds a callback that acts at one moment and ignores the others. Captured by copy, because
  // both parameters are gone by the time the callback runs.
  const auto at = [](Moment moment, std::function<void()> act) {
    return [moment, act](Moment now) {
      if (now == moment)
        act();
    };
  };
  const std::string changed(kStagedFileChangedText);
  const struct {
    const char* name;
    std::function<void(Moment)> interfere;
    std::optional<std::string> refusal;  // nothing: the written program starts
  } cases[] = {
      {"folder swapped once opened", at(Moment::kFolderOpened, swap_folder), std::nullopt},
      {"folder swapped before the file is made", at(Moment::kOldFileRemoved, swap_folder),
       std::nullopt},
      {"folder swapped after the writing", at(Moment::kWritten, swap_folder), std::nullopt},
      {"folder swapped before the start", at(Moment::kStaged, swap_folder), std::nullopt},
      // The other folder's file is one that its owner rewrites just before
      // the start: staging must not have written into it.
      {"folder swapped for one whose file is rewritten before the start",
       [&](Moment now) {
         if (now == Moment::kFolderOpened) {
           swap_folder();
           // With mode 0777, no permission bit would keep staging from writing into this file if
           // it went by the path.
           fs::permissions(staged(), fs::perms::all);
         } else if (now == Moment::kStaged) {
           put_other(staged());
         }
       },
       std::nullopt},
      {"a link put where the file is made",
       at(Moment::kOldFileRemoved,
          [&] {
            // The link leads to a complete, startable program, so following it would overwrite a
            // real file.
            put_other(base_ / "other");
            fs::create_symlink(base_ / "other", staged());
          }),
       "Dosya yazılamadı: Too many levels of symbolic links (os error 40)"},
      // The same bytes, so that only the file's identity tells them apart.
      {"a copy put in the written file's place",
       at(Moment::kWritten,
          [&] {
            // The written file is moved, not deleted: its inode stays in use, so the copy cannot
            // be given the same number.
            fs::rename(staged(), base_ / "moved-file");
            write_file(staged(), written);
            fs::permissions(staged(), fs::perms::owner_all);
          }),
       changed},
      {"the written file changed",
       at(Moment::kWritten,
          [&] { std::ofstream(staged(), std::ios::binary | std::ios::app) << "\n"; }),
       changed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // Covers every name the rows create in base_. A marker left by an earlier row would satisfy
    // the wait below before anything had run.
    for (const char* old : {"zefora-kurulum", "moved", "moved-file", "other", "marker"})
      fs::remove_all(base_ / old, ignored);
    InterferingStaging files(c.interfere);

    Outcome<StagedSetup> setup = stage_setup_file(
        files, std::span(reinterpret_cast<const std::uint8_t*>(written.data()), written.size()),
        "1.4.2");

    if (c.refusal) {
      ASSERT_FALSE(setup.has_value()) << "staged " << setup->full_path;
      EXPECT_EQ(setup.error().text, *c.refusal);
      continue;
    }
    ASSERT_TRUE(setup.has_value()) << setup.error().text;
    EXPECT_EQ(setup->full_path, staged().string());
    // InterferingStaging does not announce this moment itself, as it lies after staging has
    // returned; the test raises it between staging and launch.
    c.interfere(Moment::kStaged);
    EXPECT_EQ(PosixSetupLauncher().launch(*setup), 42);
    ASSERT_TRUE(test::wait_for_marker(marker)) << "nothing ran within 20 s";
    // In the folder-swap rows full_path now names the other program, so this content shows that
    // the launch did not simply start what lies at the path.
    EXPECT_EQ(read_file(marker), "written");
  }
}

// Another program of the user puts a FIFO under the staged name: opened for
// writing once the old file is removed, it would wait for a reader for ever,
// and opened for the hold once the file is written (the file moved away), for
// a writer. Staging ends at once instead, with the write failure or the
// changed-file refusal. The first two rows take away one defence each:
// without a reader, the open itself must not wait; with one, the open
// succeeds and only the check for a plain file refuses it. Staging runs in a
// child with a deadline, so that a wait fails the test instead of stopping
// the run.
TEST_F(PosixStaging, AFifoPutUnderTheStagedNameEndsStagingAtOnce) {
  // ENXIO, which a non-blocking open for writing gives for a FIFO without a reader. The row with a
  // reader expects the same text, although there the open itself succeeds.
  const std::string write_failure = "Dosya yazılamadı: No such device or address (os error 6)";
  const struct {
    const char* name;
    Moment moment;
    bool read_by_another;
    std::string text;
  } cases[] = {
      {"a FIFO nobody reads, where the file is made", Moment::kOldFileRemoved, false,
       write_failure},
      {"a FIFO another program reads, where the file is made", Moment::kOldFileRemoved, true,
       write_failure},
      {"a FIFO nobody writes, where the written file was", Moment::kWritten, false,
       std::string(kStagedFileChangedText)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(folder(), ignored);
    fs::remove(base_ / "moved-file", ignored);

    const test::ChildOutcome child = test::run_in_child(
        [&](std::FILE* report) {
          // Lives outside the callback so that the read end stays open until staging is over;
          // closed any earlier, the second row would turn into the first.
          UniqueFd reader;
          // Says what went wrong in planting the FIFO. It is reported ahead of staging's own
          // result, so a row whose FIFO was never set up cannot pass.
          std::string planted;
          InterferingStaging files([&](Moment now) {
            if (now != c.moment)
              return;
            // Frees the name, since mkfifo fails when something already stands there; at the other
            // moment the old file has just been removed. The reader further down is opened with
            // O_NONBLOCK, as it would otherwise wait for a writer.
            if (now == Moment::kWritten)
              fs::rename(staged(), base_ / "moved-file");
            if (::mkfifo(staged().c_str(), 0600) != 0)
              planted = std::string("mkfifo failed: ") + std::strerror(errno);
            else if (c.read_by_another)
              reader.reset(::open(staged().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            if (c.read_by_another && planted.empty() && !reader)
              planted = std::string("no reader: ") + std::strerror(errno);
          });
          const Outcome<StagedSetup> staged = stage_setup_file(files, sample(10), "1.4.2");
          std::fputs(!planted.empty() ? planted.c_str()
                     : staged         ? ("staged " + staged->full_path).c_str()
                                      : staged.error().text.c_str(),
                     report);
          return 0;
        },
        std::chrono::seconds(10));

    ASSERT_FALSE(child.timed_out) << "staging waited at the FIFO";
    EXPECT_EQ(child.exit_code, 0) << child.report;
    EXPECT_EQ(child.report, c.text);
    // The parent sees the same folder, so it can check after the child has ended that staging
    // neither removed nor replaced the FIFO.
    struct stat info {};
    EXPECT_EQ(::lstat(staged().c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the FIFO is not what lies under the name";
  }
}

}  // namespace
}  // namespace zefora
