#include "shell/views/window_edges.h"

#include <algorithm>

#include "log/log.h"
#include "shell/core/glib_ptr.h"

namespace telvo::shell {
namespace {

constexpr char kEdgesKey[] = "telvo-resize-edges";
// On each input window: its edge plus one (zero is "no edge").
constexpr char kEdgeKey[] = "telvo-resize-edge";

const char* cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST:
      return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH:
      return "n-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST:
      return "ne-resize";
    case GDK_WINDOW_EDGE_WEST:
      return "w-resize";
    case GDK_WINDOW_EDGE_EAST:
      return "e-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST:
      return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH:
      return "s-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST:
      return "se-resize";
  }
  return "default";
}

// What a window with edges keeps; freed with the window.
struct Edges {
  GtkWindow* window = nullptr;
  // The input windows while the window is realised, in the order of
  // resize_edge_regions.
  std::array<GdkWindow*, kEdgeRegionCount> inputs{};
  bool realised = false;
  // Not maximised, not full screen.
  bool active = true;
};

void free_edges(gpointer data) { delete static_cast<Edges*>(data); }

// Whether the edges take the pointer now: the window can be resized by the
// user and has no frame (the saved window state may give it one back).
bool in_use(const Edges& edges) {
  return edges.active && gtk_window_get_resizable(edges.window) &&
         !gtk_window_get_decorated(edges.window);
}

// Places the strips for the window's current size, shows the non-empty ones
// while the edges are in use and puts them above every other child window
// (a web view shown later raises its own window).
void place(Edges& edges) {
  if (!edges.realised) return;
  GtkWidget* widget = GTK_WIDGET(edges.window);
  const auto regions = resize_edge_regions(gtk_widget_get_allocated_width(widget),
                                           gtk_widget_get_allocated_height(widget));
  const bool shown = in_use(edges);
  for (std::size_t i = 0; i < kEdgeRegionCount; ++i) {
    GdkWindow* input = edges.inputs[i];
    const GdkRectangle& area = regions[i].area;
    if (!shown || area.width <= 0 || area.height <= 0) {
      gdk_window_hide(input);
      continue;
    }
    gdk_window_move_resize(input, area.x, area.y, area.width, area.height);
    gdk_window_show(input);  // also raises it
  }
}

void on_realize(GtkWidget* widget, gpointer data) {
  auto& edges = *static_cast<Edges*>(data);
  GdkWindow* parent = gtk_widget_get_window(widget);
  if (!parent || edges.realised) return;
  GdkDisplay* display = gtk_widget_get_display(widget);
  const auto regions = resize_edge_regions(0, 0);
  for (std::size_t i = 0; i < kEdgeRegionCount; ++i) {
    GdkWindowAttr attributes{};
    attributes.window_type = GDK_WINDOW_CHILD;
    attributes.wclass = GDK_INPUT_ONLY;
    attributes.x = 0;
    attributes.y = 0;
    attributes.width = 1;
    attributes.height = 1;
    attributes.event_mask = GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK;
    auto cursor = GObjectPtr<GdkCursor>::adopt(
        gdk_cursor_new_from_name(display, cursor_name(regions[i].edge)));
    attributes.cursor = cursor.get();
    const int mask = GDK_WA_X | GDK_WA_Y | (cursor ? GDK_WA_CURSOR : 0);
    GdkWindow* input = gdk_window_new(parent, &attributes, mask);
    g_object_set_data(G_OBJECT(input), kEdgeKey,
                      GINT_TO_POINTER(static_cast<int>(regions[i].edge) + 1));
    // Its events go to the window's own handlers (on_button_press).
    gtk_widget_register_window(widget, input);
    edges.inputs[i] = input;
  }
  edges.realised = true;
  const GdkWindowState state = gdk_window_get_state(parent);
  edges.active = !(state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN));
  place(edges);
}

void on_unrealize(GtkWidget* widget, gpointer data) {
  auto& edges = *static_cast<Edges*>(data);
  if (!edges.realised) return;
  for (GdkWindow*& input : edges.inputs) {
    gtk_widget_unregister_window(widget, input);
    gdk_window_destroy(input);
    input = nullptr;
  }
  edges.realised = false;
}

void on_size_allocate(GtkWidget*, GdkRectangle*, gpointer data) {
  place(*static_cast<Edges*>(data));
}

void on_frame_changed(GObject*, GParamSpec*, gpointer data) { place(*static_cast<Edges*>(data)); }

// A window shown with its web views already in it maps them after its last
// allocation: their windows, made then, would cover the edges.
void on_map(GtkWidget*, gpointer data) { place(*static_cast<Edges*>(data)); }

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto& edges = *static_cast<Edges*>(data);
  const bool active =
      !(event->new_window_state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN));
  if (active != edges.active) {
    edges.active = active;
    place(edges);
  }
  return FALSE;
}

gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  const auto& edges = *static_cast<Edges*>(data);
  const auto edge = resize_edge_of(event->window);
  if (!edge || !in_use(edges)) return FALSE;
  if (event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS) return TRUE;
  TELVO_DEBUG(log::kTargetWindow, "pencere boyutlandırma başladı", {"edge", cursor_name(*edge)});
  gtk_window_begin_resize_drag(GTK_WINDOW(widget), *edge, static_cast<int>(event->button),
                               static_cast<int>(event->x_root), static_cast<int>(event->y_root),
                               event->time);
  return TRUE;
}

}  // namespace

std::array<EdgeRegion, kEdgeRegionCount> resize_edge_regions(int width, int height, int border,
                                                             int corner) {
  const int w = std::max(width, 0);
  const int h = std::max(height, 0);
  // Thickness of the top and bottom strips, and of the left and right ones.
  const int top = std::clamp(border, 0, h / 2);
  const int side = std::clamp(border, 0, w / 2);
  // How far the corners reach along the horizontal and the vertical sides.
  const int across = std::clamp(corner, side, std::max(side, w / 2));
  const int down = std::clamp(corner, top, std::max(top, h / 2));
  const auto rect = [](int x, int y, int rw, int rh) {
    return GdkRectangle{x, y, std::max(rw, 0), std::max(rh, 0)};
  };
  return {{
      {GDK_WINDOW_EDGE_NORTH_WEST, rect(0, 0, across, top)},
      {GDK_WINDOW_EDGE_NORTH_WEST, rect(0, top, side, down - top)},
      {GDK_WINDOW_EDGE_NORTH, rect(across, 0, w - 2 * across, top)},
      {GDK_WINDOW_EDGE_NORTH_EAST, rect(w - across, 0, across, top)},
      {GDK_WINDOW_EDGE_NORTH_EAST, rect(w - side, top, side, down - top)},
      {GDK_WINDOW_EDGE_WEST, rect(0, down, side, h - 2 * down)},
      {GDK_WINDOW_EDGE_EAST, rect(w - side, down, side, h - 2 * down)},
      {GDK_WINDOW_EDGE_SOUTH_WEST, rect(0, h - top, across, top)},
      {GDK_WINDOW_EDGE_SOUTH_WEST, rect(0, h - down, side, down - top)},
      {GDK_WINDOW_EDGE_SOUTH, rect(across, h - top, w - 2 * across, top)},
      {GDK_WINDOW_EDGE_SOUTH_EAST, rect(w - across, h - top, across, top)},
      {GDK_WINDOW_EDGE_SOUTH_EAST, rect(w - side, h - down, side, down - top)},
  }};
}

void install_resize_edges(GtkWindow* window) {
  if (g_object_get_data(G_OBJECT(window), kEdgesKey)) return;
  auto* edges = new Edges{};
  edges->window = window;
  g_object_set_data_full(G_OBJECT(window), kEdgesKey, edges, free_edges);
  g_signal_connect_after(window, "realize", G_CALLBACK(on_realize), edges);
  g_signal_connect(window, "unrealize", G_CALLBACK(on_unrealize), edges);
  g_signal_connect_after(window, "size-allocate", G_CALLBACK(on_size_allocate), edges);
  g_signal_connect_after(window, "map", G_CALLBACK(on_map), edges);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), edges);
  g_signal_connect(window, "notify::decorated", G_CALLBACK(on_frame_changed), edges);
  g_signal_connect(window, "notify::resizable", G_CALLBACK(on_frame_changed), edges);
  g_signal_connect(window, "button-press-event", G_CALLBACK(on_button_press), edges);
  gtk_widget_add_events(GTK_WIDGET(window), GDK_BUTTON_PRESS_MASK | GDK_STRUCTURE_MASK);
  if (gtk_widget_get_realized(GTK_WIDGET(window))) on_realize(GTK_WIDGET(window), edges);
}

std::optional<GdkWindowEdge> resize_edge_of(GdkWindow* surface) {
  if (!surface) return std::nullopt;
  const int tagged = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(surface), kEdgeKey));
  if (tagged <= 0) return std::nullopt;
  return static_cast<GdkWindowEdge>(tagged - 1);
}

}  // namespace telvo::shell
