/*
 * Checks the centring arithmetic on screens larger and smaller than the window.
 */
#include "ui/window_geometry.hpp"

#include <gtest/gtest.h>

namespace zefora {
namespace {

TEST(CentredPosition, CentresOnTheScreenRoundingTowardZero) {
  struct Case {
    int screen;
    int size;
    int expected;
  };
  // The width is 460, so a 459 screen gives -1 / 2, which is 0 where flooring would give -1.
  for (const Case& c :
       {Case{1920, kWindowWidth, 730}, Case{1080, kWindowHeight, 455},
        Case{1366, kWindowWidth, 453}, Case{768, kWindowHeight, 299}, Case{459, kWindowWidth, 0},
        Case{400, kWindowWidth, -30}, Case{0, kWindowWidth, -230}})
    EXPECT_EQ(centred_position(c.screen, c.size), c.expected) << "screen " << c.screen;
}

}  // namespace
}  // namespace zefora
