// Where an undecorated window's resize edges lie.
#include "shell/views/window_edges.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace telvo::shell {
namespace {

constexpr GdkWindowEdge NW = GDK_WINDOW_EDGE_NORTH_WEST, N = GDK_WINDOW_EDGE_NORTH,
                        NE = GDK_WINDOW_EDGE_NORTH_EAST, W = GDK_WINDOW_EDGE_WEST,
                        E = GDK_WINDOW_EDGE_EAST, SW = GDK_WINDOW_EDGE_SOUTH_WEST,
                        S = GDK_WINDOW_EDGE_SOUTH, SE = GDK_WINDOW_EDGE_SOUTH_EAST;

bool contains(const GdkRectangle& r, int x, int y) {
  return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

// The edges whose rectangles hold the point, and how many hold it.
struct Hit {
  std::optional<GdkWindowEdge> edge;
  int count = 0;
};

Hit hit(const std::array<EdgeRegion, kEdgeRegionCount>& regions, int x, int y) {
  Hit found;
  for (const EdgeRegion& region : regions) {
    if (!contains(region.area, x, y)) continue;
    found.edge = region.edge;
    ++found.count;
  }
  return found;
}

TEST(ResizeEdgeRegionsTest, PointsNearTheBorderResizeTowardsTheirSideOrCorner) {
  // A 200 x 150 window: 6 px strips, corners reaching 16 px along each side.
  const auto regions = resize_edge_regions(200, 150);
  struct Probe {
    int x, y;
    std::optional<GdkWindowEdge> edge;
  };
  const Probe probes[] = {
      {0, 0, NW},     {15, 0, NW},   {16, 0, N},     {100, 5, N},    {183, 0, N},    {184, 0, NE},
      {199, 5, NE},   {199, 15, NE}, {194, 15, NE},  {199, 16, E},   {0, 15, NW},    {5, 15, NW},
      {5, 5, NW},     {0, 16, W},    {5, 100, W},    {194, 100, E},  {0, 149, SW},   {15, 144, SW},
      {0, 134, SW},   {0, 133, W},   {16, 149, S},   {100, 144, S},  {199, 149, SE}, {184, 144, SE},
      {199, 134, SE}, {199, 133, E}, {6, 100, {}},   {193, 100, {}}, {100, 6, {}},   {100, 143, {}},
      {6, 6, {}},     {16, 6, {}},   {193, 143, {}}, {100, 75, {}},
  };
  for (const Probe& p : probes) {
    const Hit h = hit(regions, p.x, p.y);
    EXPECT_EQ(h.edge, p.edge) << p.x << "," << p.y;
    EXPECT_LE(h.count, 1) << p.x << "," << p.y;
  }
}

// Every size: no point resizes two ways, and none resizes towards the far
// side. Large enough windows have exactly their 6 px frame covered; on a
// small one the strips and corners shrink and never meet in the middle.
TEST(ResizeEdgeRegionsTest, StripsCoverTheFrameOnceAndNeverTheMiddle) {
  struct Size {
    int width, height;
    bool whole_frame;
  };
  for (const Size size :
       {Size{200, 150, true}, Size{33, 32, true}, Size{31, 20, true}, Size{9, 7, false},
        Size{1, 1, false}, Size{0, 0, false}, Size{-5, 10, false}}) {
    const auto regions = resize_edge_regions(size.width, size.height);
    const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
    for (const EdgeRegion& region : regions) {
      EXPECT_GE(region.area.width, 0) << name;
      EXPECT_GE(region.area.height, 0) << name;
      if (region.area.width == 0 || region.area.height == 0) continue;
      EXPECT_GE(region.area.x, 0) << name;
      EXPECT_GE(region.area.y, 0) << name;
      EXPECT_LE(region.area.x + region.area.width, size.width) << name;
      EXPECT_LE(region.area.y + region.area.height, size.height) << name;
    }
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        const Hit h = hit(regions, x, y);
        const std::string at = name + " at " + std::to_string(x) + "," + std::to_string(y);
        ASSERT_LE(h.count, 1) << at;
        const bool in_frame = x < kResizeBorder || x >= size.width - kResizeBorder ||
                              y < kResizeBorder || y >= size.height - kResizeBorder;
        if (size.whole_frame) {
          ASSERT_EQ(h.count == 1, in_frame) << at;
        }
        if (!h.edge) continue;
        ASSERT_TRUE(in_frame) << at;
        const GdkWindowEdge e = *h.edge;
        const bool west = e == NW || e == W || e == SW;
        const bool east = e == NE || e == E || e == SE;
        const bool north = e == NW || e == N || e == NE;
        const bool south = e == SW || e == S || e == SE;
        ASSERT_TRUE(!west || x < (size.width + 1) / 2) << at;
        ASSERT_TRUE(!east || x >= size.width / 2) << at;
        ASSERT_TRUE(!north || y < (size.height + 1) / 2) << at;
        ASSERT_TRUE(!south || y >= size.height / 2) << at;
      }
    }
  }
  // A small window keeps a middle that its pages get; its corners meet
  // halfway along the short sides.
  const auto small = resize_edge_regions(31, 20);
  EXPECT_EQ(hit(small, 15, 10).count, 0);
  EXPECT_EQ(hit(small, 0, 9).edge, NW);
  EXPECT_EQ(hit(small, 0, 10).edge, SW);
  EXPECT_EQ(hit(small, 15, 0).edge, N);
  EXPECT_EQ(hit(small, 30, 19).edge, SE);
}

}  // namespace
}  // namespace telvo::shell
