#include "setup/windows_paths.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/wide_text.hpp"

namespace zefora {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

// The folder rules on the forms a temporary directory and its final path
// take: a drive, a share, trailing and doubled separators, a bare name.
TEST(WindowsPaths, FolderRules) {
  const struct {
    std::string path;
    std::string parent;
    std::string last;
    std::size_t below_root;
  } cases[] = {
      {"C:\\", "", "", 3},
      {"C:\\Users", "C:", "Users", 3},
      {"C:\\Users\\ayşe\\AppData\\Local\\Temp\\zefora-kurulum",
       "C:\\Users\\ayşe\\AppData\\Local\\Temp", "zefora-kurulum", 3},
      {"C:\\Temp\\\\zefora-kurulum\\\\", "C:\\Temp", "", 3},
      {"C:/Temp/zefora-kurulum", "C:/Temp", "zefora-kurulum", kNone},
      {"\\\\sunucu\\paylaşım\\", "\\\\sunucu", "", 20},
      {"\\\\sunucu\\paylaşım\\Temp\\zefora-kurulum", "\\\\sunucu\\paylaşım\\Temp", "zefora-kurulum",
       20},
      {"\\\\sunucu\\paylaşım", "\\\\sunucu", "paylaşım", kNone},
      {"\\\\sunucu", "", "sunucu", kNone},
      {"C:", "", "C:", kNone},
      {"C:Temp", "", "C:Temp", kNone},
      {"zefora-kurulum", "", "zefora-kurulum", kNone},
      {"\\Temp\\zefora-kurulum", "\\Temp", "zefora-kurulum", kNone},
      {"", "", "", kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(parent_folder(c.path), c.parent);
    EXPECT_EQ(last_name(c.path), c.last);
    EXPECT_EQ(below_root(c.path), c.below_root);
  }
}

TEST(WindowsPaths, FinalPathWithoutItsPrefix) {
  const struct {
    std::u16string final_path;
    std::u16string path;
  } cases[] = {
      {u"\\\\?\\C:\\Temp\\zefora-kurulum", u"C:\\Temp\\zefora-kurulum"},
      {u"\\\\?\\UNC\\sunucu\\paylaşım\\Temp", u"\\\\sunucu\\paylaşım\\Temp"},
      {u"\\\\?\\UNC\\", u"\\\\"},
      {u"\\\\?\\", u""},
      // Only the prefix Windows puts first: these stay as they are.
      {u"C:\\Temp\\\\?\\x", u"C:\\Temp\\\\?\\x"},
      {u"\\\\.\\C:\\Temp", u"\\\\.\\C:\\Temp"},
      {u"\\\\?UNC\\sunucu", u"\\\\?UNC\\sunucu"},
      {u"\\\\sunucu\\paylaşım", u"\\\\sunucu\\paylaşım"},
      {u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_utf8_text(c.final_path).value_or("(not UTF-16)"));
    EXPECT_EQ(without_final_path_prefix(c.final_path), c.path);
  }
}

// A length below the buffer's size is a path that fit (its length without
// the closing 0 unit); at the size or above, the size the call needs.
TEST(WindowsPaths, PathFitsBuffer) {
  const struct {
    std::uint32_t length;
    std::size_t buffer_units;
    bool fits;
  } cases[] = {
      {259, 261, true}, {260, 261, true}, {261, 261, false},         {262, 261, false},
      {0, 1, true},     {1, 1, false},    {4294967295u, 261, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(path_fits_buffer(c.length, c.buffer_units), c.fits)
        << c.length << " in " << c.buffer_units;
}

}  // namespace
}  // namespace zefora
