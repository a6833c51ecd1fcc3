#include "setup/posix/posix_staging.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/forked_child.hpp"

namespace zefora {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

std::vector<std::uint8_t> sample(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 13 + 1);
  return bytes;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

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
    std::string pattern = (fs::temp_directory_path() / "zefora-staging-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    base_ = pattern;
    // Other users must be able to reach it for the tests that drop rights.
    fs::permissions(base_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr)
      old_tmpdir_ = old;
    use_tmpdir(base_.string());
  }

  void TearDown() override {
    if (old_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    std::error_code ignored;
    // Undo read-only modes so that everything can be removed.
    for (auto it = fs::recursive_directory_iterator(base_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      if (!it->is_symlink())
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(base_, ignored);
  }

  void use_tmpdir(const std::string& value) { ::setenv("TMPDIR", value.c_str(), 1); }

  fs::path folder() const { return base_ / "zefora-kurulum"; }
  fs::path staged() const { return folder() / "ZEFORA_1.4.2_setup.exe"; }

  fs::path base_;
  std::optional<std::string> old_tmpdir_;
  PosixStagingFileSystem files_;
};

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
    if (c.tmpdir) {
      use_tmpdir(*c.tmpdir);
    } else {
      ::unsetenv("TMPDIR");
    }
    EXPECT_EQ(files_.temporary_directory(), c.directory);
  }
}

TEST_F(PosixStaging, WritesTheFileWithOwnerOnlyModes) {
  use_tmpdir((base_ / "a" / "b").string());  // missing folders above are created too
  const std::vector<std::uint8_t> bytes = sample(300000);

  const Outcome<std::string> path = stage_setup_file(files_, bytes, "1.4.2");

  ASSERT_TRUE(path.has_value()) << path.error().text;
  const fs::path expected = base_ / "a" / "b" / "zefora-kurulum" / "ZEFORA_1.4.2_setup.exe";
  EXPECT_EQ(*path, expected.string());
  EXPECT_EQ(read_file(expected), as_text(bytes));
  EXPECT_EQ(mode_of(expected), 0700u);
  EXPECT_EQ(mode_of(expected.parent_path()), 0700u);
}

TEST_F(PosixStaging, ReusesTheFolderAndReplacesAnOldFile) {
  fs::create_directory(folder());
  fs::permissions(folder(), fs::perms::owner_all);
  write_file(folder() / "other.txt", "kept");
  write_file(staged(), std::string(5000, 'x'));
  fs::permissions(staged(), fs::perms::owner_read);  // read-only, from an earlier run
  const fs::path outside = base_ / "outside";
  write_file(outside, "not ours");
  fs::create_symlink(outside, folder() / "ZEFORA_2.0_setup.exe");

  for (const char* version : {"1.4.2", "2.0"}) {
    SCOPED_TRACE(version);
    const Outcome<std::string> path = stage_setup_file(files_, sample(10), version);
    ASSERT_TRUE(path.has_value()) << path.error().text;
    EXPECT_EQ(read_file(*path), as_text(sample(10)));
    EXPECT_EQ(mode_of(*path), 0700u);
  }
  EXPECT_EQ(read_file(folder() / "other.txt"), "kept");
  EXPECT_EQ(read_file(outside), "not ours") << "written through a link";
}

TEST_F(PosixStaging, OpeningAnExistingLongerFileCutsIt) {
  fs::create_directory(folder());
  write_file(staged(), std::string(5000, 'x'));

  auto file = files_.open_for_writing(staged().string());
  ASSERT_TRUE(file.has_value()) << file.error().text;
  const std::vector<std::uint8_t> bytes = sample(10);
  const WriteResult written = (*file)->write(bytes);
  EXPECT_EQ(written.kind, WriteResult::Kind::kWritten);
  EXPECT_EQ(written.written, 10u);
  EXPECT_TRUE((*file)->flush().has_value());
  file->reset();

  EXPECT_EQ(read_file(staged()), as_text(bytes));
}

TEST_F(PosixStaging, RefusesWhatStandsInTheWay) {
  const std::string exists = "Geçici klasör açılamadı: File exists (os error 17)";
  const std::string denied = "Geçici klasör açılamadı: Permission denied (os error 13)";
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
         write_file(base_ / "plain", "x");
         use_tmpdir((base_ / "plain" / "tmp").string());
       },
       exists, false},
      {"a link to a folder",
       [&](const fs::path& f) {
         fs::create_directory(base_ / "elsewhere");
         fs::create_symlink(base_ / "elsewhere", f);
       },
       denied, false},
      {"a folder others may write to",
       [](const fs::path& f) {
         fs::create_directory(f);
         fs::permissions(f, fs::perms::all);
       },
       denied, false},
      {"a folder of another user",
       [](const fs::path& f) {
         fs::create_directory(f);
         fs::permissions(f, fs::perms::owner_all);
         ASSERT_EQ(::chown(f.c_str(), kNobody, kNobody), 0);
       },
       denied, true},
      {"a folder where the file belongs",
       [&](const fs::path& f) {
         fs::create_directories(f / "ZEFORA_1.4.2_setup.exe");
         fs::permissions(f, fs::perms::owner_all);
       },
       "Dosya yazılamadı: Is a directory (os error 21)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0)
      continue;  // only root can give a folder away
    use_tmpdir(base_.string());
    std::error_code ignored;
    fs::remove_all(folder(), ignored);
    c.prepare(folder());

    const Outcome<std::string> path = stage_setup_file(files_, sample(10), "1.4.2");

    ASSERT_FALSE(path.has_value()) << *path;
    EXPECT_EQ(path.error().text, c.text);
  }
}

// Permission bits do not bind root, so this runs as another user when the
// tests run as root.
TEST_F(PosixStaging, TemporaryFolderWithoutWritePermission) {
  const fs::path locked = base_ / "locked";
  fs::create_directory(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
  use_tmpdir(locked.string());

  const test::ChildOutcome child = test::run_in_child([](std::FILE* report) {
    if (::geteuid() == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
        std::fputs("could not drop to another user", report);
        return 2;
      }
    }
    PosixStagingFileSystem files;
    const std::vector<std::uint8_t> bytes = sample(10);
    const Outcome<std::string> path = stage_setup_file(files, bytes, "1.4.2");
    std::fputs(path ? ("staged " + *path).c_str() : path.error().text.c_str(), report);
    return 0;
  });

  ASSERT_TRUE(child.exited) << child.report;
  EXPECT_EQ(child.exit_code, 0) << child.report;
  EXPECT_EQ(child.report, "Geçici klasör açılamadı: Permission denied (os error 13)");
  EXPECT_FALSE(fs::exists(locked / "zefora-kurulum"));
}

}  // namespace
}  // namespace zefora
