/*
 * Checks the bar height: screen_dpr turns a screen resolution into a pixel ratio, and
 * bar_height_for scales a 36 px bar by it, rounding and clamping to int32.
 */
#include "window/bar_packing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace telvo::window {
namespace {

TEST(BarPackingHeight, FollowsTheScreenResolution) {
  struct Case {
    double resolution;
    std::int32_t height;
  } cases[] = {
      {96.0, 36},  {120.0, 45}, {-1.0, 36}, {0.0, 36}, {108.0, 41},  // 36 x 1.125 = 40.5
      {192.0, 72}, {72.0, 27},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bar_height_for(screen_dpr(c.resolution)), c.height) << c.resolution;
  }
}

TEST(BarPackingHeight, LimitsOddValues) {
  EXPECT_EQ(bar_height_for(std::nan("")), 0);
  EXPECT_EQ(bar_height_for(std::numeric_limits<double>::infinity()),
            std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(bar_height_for(1e300), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(bar_height_for(-1e300), std::numeric_limits<std::int32_t>::min());
}

}  // namespace
}  // namespace telvo::window
