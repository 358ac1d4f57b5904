// Top-level windows. Each window holds one vertical box, the container of
// its child web views (shell/views/webview.h). Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.h"
#include "shell/core/application.h"

namespace telvo::shell {

struct WindowSpec {
  // Unique across windows and web views.
  std::string label;
  std::string title;
  // Logical inner size.
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool resizable = true;
  bool visible = true;
  // Title bar and frame. A resizable window without them gets resize edges
  // of its own (shell/views/window_edges.h).
  bool decorations = true;
};

// Creates and registers the window, sets the application's default window
// icon, puts the web-view box in it and hands it to the window-state
// facility, which restores its saved state before it is shown. Errors: the
// label is taken, or the call is not on the main thread.
Result<GtkWindow*> create_window(const AppHandle& app, const WindowSpec& spec);

// The box that holds the window's web views.
Result<GtkBox*> window_box(const AppHandle& app, std::string_view label);

// The window's scale factor (device pixels per logical pixel).
Result<double> window_scale_factor(const AppHandle& app, std::string_view label);

struct PhysicalSize {
  int width = 0;
  int height = 0;

  bool operator==(const PhysicalSize&) const = default;
};

// The window's inner size in device pixels: its current size once shown,
// the size it will be given before that.
Result<PhysicalSize> window_inner_size_physical(const AppHandle& app, std::string_view label);

// Window actions by label, on the main thread. Each fails when the call is
// not on the main thread or no window has the label.
enum class WindowAction {
  Minimize,  // ask the window manager to iconify it
  Close,     // as the close button does: "delete-event", then destroy
  Show,      // map it where it is
  Raise,     // de-iconify, show and bring it to the front
  Hide,      // unmap it
};
Result<void> window_action(const AppHandle& app, std::string_view label, WindowAction action);

// Whether the window is maximised.
Result<bool> window_maximized(const AppHandle& app, std::string_view label);

// Whether the window is shown and minimised (iconified).
Result<bool> window_minimized(const AppHandle& app, std::string_view label);

// Asks to restore a maximised window, else to maximise it; true when it
// asked to maximise.
Result<bool> toggle_maximize_window(const AppHandle& app, std::string_view label);

// Window events a feature answers, on the main thread. A close request
// (the close button, Alt+F4, WindowAction::Close) asks `keep_open` first:
// true keeps the window. Each hook lives as long as the window.
Result<void> on_window_close_request(const AppHandle& app, std::string_view label,
                                     std::function<bool()> keep_open);
Result<void> on_window_destroyed(const AppHandle& app, std::string_view label,
                                 std::function<void()> destroyed);

}  // namespace telvo::shell
