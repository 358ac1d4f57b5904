// The resize edges of an undecorated window on a real X display: what the
// pointer finds at points near the border, above web views shown before and
// after the window, and a press on a corner that resizes the window (with no
// window manager to ask, GDK resizes it itself).
#include "shell/views/window_edges.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "shell/core/application.h"
#include "shell/core/glib_ptr.h"
#include "shell/views/webview.h"
#include "shell/views/window.h"
#include "shell/views/window_registry.h"
#include "webview_test_support.h"

namespace telvo::shell {
namespace {

using test::wait_until;
using test::xdotool;

constexpr int kWidth = 400;
constexpr int kHeight = 300;

class WindowEdgesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TELVO_REQUIRE_XDOTOOL();
    app_.emplace(test::build_app());
  }

  void TearDown() override {
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
    app_.reset();
  }

  // A window with two web views, as the bar and a tab would be, shown once
  // they are in it, as set-up does; the second view starts hidden, as a tab
  // not yet chosen.
  void open(bool decorated, bool resizable) {
    WindowSpec spec;
    spec.label = "main";
    spec.title = "Kenarlar";
    spec.width = kWidth;
    spec.height = kHeight;
    spec.decorations = decorated;
    spec.resizable = resizable;
    spec.visible = false;
    auto made = create_window(*app_, spec);
    ASSERT_TRUE(made.has_value());
    window_ = (*made);
    for (const char* label : {"one", "two"}) {
      WebViewSpec view;
      view.label = label;
      view.visible = std::string(label) == "one";
      ASSERT_TRUE((create_webview(*app_, std::move(view))).has_value());
    }
    gtk_widget_show(GTK_WIDGET(window_));
    ASSERT_TRUE(wait_until([&] { return settled(GTK_WIDGET(view("one")), kWidth); }));
  }

  WebKitWebView* view(const char* label) { return find_webview(*app_, label); }

  // Mapped and given the window's full width.
  bool settled(GtkWidget* widget, int width) {
    return gtk_widget_get_mapped(widget) && gtk_widget_get_allocated_width(widget) == width;
  }

  // The screen point of a point of the window.
  std::pair<int, int> on_screen(int x, int y) {
    int origin_x = 0;
    int origin_y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window_)), &origin_x, &origin_y);
    return {origin_x + x, origin_y + y};
  }

  GdkDevice* pointer() {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    return gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  }

  // The GDK window that the real pointer is over at a point of the window.
  GdkWindow* under(int x, int y) {
    const auto at = on_screen(x, y);
    // A synchronous move to where the pointer already is waits for a motion
    // that never comes.
    if (at != pointer_at_) {
      const auto [sx, sy] = at;
      if (!xdotool({"mousemove", "--sync", std::to_string(sx), std::to_string(sy)})) {
        return nullptr;
      }
      pointer_at_ = at;
    }
    GdkWindow* found = nullptr;
    wait_until(
        [&] {
          return (found = gdk_device_get_window_at_position(pointer(), nullptr, nullptr)) !=
                 nullptr;
        },
        std::chrono::seconds(5));
    return found;
  }

  // What a press at the point reaches: "edge <n>" for a resize edge, the
  // label of a web view, or "other".
  std::string reached(int x, int y) {
    GdkWindow* found = under(x, y);
    if (!found) return "nothing";
    if (auto edge = resize_edge_of(found)) return "edge " + std::to_string(*edge);
    gpointer owner = nullptr;
    gdk_window_get_user_data(found, &owner);
    if (owner && WEBKIT_IS_WEB_VIEW(owner)) {
      return webview_label(WEBKIT_WEB_VIEW(owner)).value_or("unlabelled view");
    }
    return "other";
  }

  static std::string edge(GdkWindowEdge e) { return "edge " + std::to_string(e); }

  std::optional<AppHandle> app_;
  GtkWindow* window_ = nullptr;
  std::pair<int, int> pointer_at_{-1, -1};
};

TEST_F(WindowEdgesTest, EdgesLieAboveTheWebViewsBeforeAndAfterATabSwitch) {
  open(/*decorated=*/false, /*resizable=*/true);
  struct Probe {
    int x, y;
    std::string reaches;  // "view": the shown web view
  };
  const Probe probes[] = {
      {kWidth - 1, kHeight / 2, edge(GDK_WINDOW_EDGE_EAST)},
      {kWidth - 6, kHeight / 2, edge(GDK_WINDOW_EDGE_EAST)},
      {kWidth - 7, kHeight / 2, "view"},
      {kWidth - 1, kHeight - 1, edge(GDK_WINDOW_EDGE_SOUTH_EAST)},
      {kWidth - 12, kHeight - 2, edge(GDK_WINDOW_EDGE_SOUTH_EAST)},
      {kWidth / 2, kHeight - 1, edge(GDK_WINDOW_EDGE_SOUTH)},
      {kWidth / 2, 0, edge(GDK_WINDOW_EDGE_NORTH)},
      {0, kHeight / 2, edge(GDK_WINDOW_EDGE_WEST)},
      {2, 2, edge(GDK_WINDOW_EDGE_NORTH_WEST)},
      {kWidth - 1, 10, edge(GDK_WINDOW_EDGE_NORTH_EAST)},
      {3, kHeight - 10, edge(GDK_WINDOW_EDGE_SOUTH_WEST)},
      {kWidth / 2, kHeight / 2, "view"},
      {10, 10, "view"},
  };
  for (const char* shown : {"one", "two"}) {
    if (std::string(shown) == "two") {
      // A tab switch: the other view is shown, and its window raised, after
      // the edges were placed.
      gtk_widget_hide(GTK_WIDGET(view("one")));
      gtk_widget_show(GTK_WIDGET(view("two")));
      ASSERT_TRUE(wait_until([&] { return settled(GTK_WIDGET(view("two")), kWidth); }));
    }
    for (const Probe& p : probes) {
      EXPECT_EQ(reached(p.x, p.y), p.reaches == "view" ? shown : p.reaches)
          << "view " << shown << " at " << p.x << "," << p.y;
    }
  }
}

TEST_F(WindowEdgesTest, PressingACornerResizesTheWindow) {
  open(/*decorated=*/false, /*resizable=*/true);
  ASSERT_EQ(reached(kWidth - 2, kHeight - 2), edge(GDK_WINDOW_EDGE_SOUTH_EAST));
  const auto [x, y] = on_screen(kWidth - 2, kHeight - 2);
  ASSERT_TRUE(xdotool({"mousedown", "1"}));
  // GDK holds a pointer grab while it resizes the window for the pointer.
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  EXPECT_TRUE(wait_until([&] { return gdk_display_device_is_grabbed(display, pointer()); },
                         std::chrono::seconds(5)));
  ASSERT_TRUE(xdotool({"mousemove", std::to_string(x + 30), std::to_string(y + 20)}));
  ASSERT_TRUE(xdotool({"mousemove", std::to_string(x + 60), std::to_string(y + 40)}));
  pointer_at_ = {x + 60, y + 40};
  int width = 0;
  int height = 0;
  const bool resized = wait_until(
      [&] {
        gtk_window_get_size(window_, &width, &height);
        return width == kWidth + 60 && height == kHeight + 40;
      },
      std::chrono::seconds(5));
  ASSERT_TRUE(xdotool({"mouseup", "1"}));
  EXPECT_TRUE(resized) << width << "x" << height;
  // The edges follow the new size.
  ASSERT_TRUE(wait_until([&] { return settled(GTK_WIDGET(view("one")), kWidth + 60); }));
  EXPECT_EQ(reached(kWidth + 59, kHeight / 2), edge(GDK_WINDOW_EDGE_EAST));
  EXPECT_EQ(reached(kWidth - 1, kHeight / 2), "one");
}

TEST_F(WindowEdgesTest, OnlyAnUndecoratedResizableWindowHasEdges) {
  struct Case {
    bool decorated;
    bool resizable;
    bool framed_later;  // the saved window state gives the frame back
  };
  for (const Case c :
       {Case{true, true, false}, Case{false, false, false}, Case{false, true, true}}) {
    open(c.decorated, c.resizable);
    if (c.framed_later) {
      ASSERT_EQ(reached(kWidth - 1, kHeight / 2), edge(GDK_WINDOW_EDGE_EAST));
      gtk_window_set_decorated(window_, TRUE);
    }
    for (const auto& [x, y] : {std::pair{kWidth - 1, kHeight / 2}, std::pair{0, 0},
                               std::pair{kWidth / 2, kHeight - 1}}) {
      EXPECT_EQ(reached(x, y), "one")
          << c.decorated << c.resizable << c.framed_later << " at " << x << "," << y;
    }
    gtk_widget_destroy(GTK_WIDGET(window_));
    window_ = nullptr;
  }
}

}  // namespace
}  // namespace telvo::shell
