#include "common/minisign_keys.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace zefora {
namespace {

// The ids in the comments of key files that minisign 0.11 wrote here (the
// first four), and the edges of the form.
TEST(MinisignKeys, KeyIdTextIsTheOneMinisignWrites) {
  const struct {
    std::array<std::uint8_t, 8> key_id;  // as the key line holds it: lowest byte first
    std::string text;
  } cases[] = {
      {{0x3A, 0x25, 0x2D, 0x2A, 0xCE, 0x1D, 0xB3, 0xA3}, "A3B31DCE2A2D253A"},
      {{0x2E, 0x3F, 0x45, 0x4E, 0x90, 0x9C, 0x5D, 0x00}, "5D9C904E453F2E"},
      {{0xB1, 0x96, 0x9A, 0x4D, 0xE4, 0x3B, 0xA7, 0x0E}, "EA73BE44D9A96B1"},
      {{0x00, 0x1F, 0x16, 0x48, 0x27, 0x42, 0xBE, 0x7C}, "7CBE422748161F00"},
      {{0x01, 0, 0, 0, 0, 0, 0, 0}, "1"},
      {{0x10, 0, 0, 0, 0, 0, 0, 0}, "10"},
      {{0, 0, 0, 0, 0, 0, 0, 0}, "0"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "FFFFFFFFFFFFFFFF"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(minisign_key_id_text(c.key_id), c.text);
}

}  // namespace
}  // namespace zefora
