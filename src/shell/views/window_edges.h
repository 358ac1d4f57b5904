// Resize edges of an undecorated window. Without a frame the window manager
// draws no border to grab, so the window carries its own: thin input-only
// strips along its four sides and L-shaped corners, stacked above its web
// views, each showing its resize cursor; pressing one hands the resize to
// the window manager, as its frame would. They are inactive (hidden) while
// the window is maximised or full screen, and while it has a frame after all
// or cannot be resized. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <optional>

namespace telvo::shell {

// Width of the strips, in logical pixels.
inline constexpr int kResizeBorder = 6;
// How far a corner reaches along each of its two sides.
inline constexpr int kResizeCorner = 16;

// One rectangle that resizes the window towards `edge` (window coordinates).
struct EdgeRegion {
  GdkWindowEdge edge;
  GdkRectangle area;
};

// The rectangles of a width x height window, in a fixed order: each corner
// is two rectangles (its piece of the horizontal and of the vertical side),
// each side one between its corners. They do not overlap; together they
// cover exactly the points within `border` of the window's border. Corners
// shrink to half the side on a small window; a rectangle may then be empty.
inline constexpr std::size_t kEdgeRegionCount = 12;
std::array<EdgeRegion, kEdgeRegionCount> resize_edge_regions(int width, int height,
                                                             int border = kResizeBorder,
                                                             int corner = kResizeCorner);

// Gives `window` its resize edges. Once per window; create_window does it
// for undecorated, resizable windows.
void install_resize_edges(GtkWindow* window);

// The edge that `surface` resizes when it is one of the edges of a window
// given them by install_resize_edges; none for any other GDK window.
std::optional<GdkWindowEdge> resize_edge_of(GdkWindow* surface);

}  // namespace telvo::shell
