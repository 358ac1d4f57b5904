/*
 * Creates top-level GTK windows and lets callers query and act on them by label. create_window
 * registers each window and its vertical web-view box in the shared window registry. The other
 * calls find a window again through that registry: main_thread_window, or find_box for the box.
 * Each public call first checks that it runs on the main thread, then fails with a message when no
 * window has the label, so create_window must come first for a label. Close and destroy hooks live
 * on the heap as std::function objects, and GLib frees them through release_hook when their signal
 * handler goes.
 */
#include "shell/views/window.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "log/log.h"
#include "shell/core/app_shared.h"
#include "shell/views/window_edges.h"

namespace telvo::shell {
namespace {

constexpr char kNotOnMainThread[] = "pencere işlemi ana iş parçacığı dışında çağrıldı";

std::string window_not_found(std::string_view label) {
  return "pencere bulunamadı: " + std::string(label);
}

// The context's icon as the default of every window that sets none itself.
void set_default_icon(const manifest::WindowIcon& icon) {
  // The pixel buffer must be tightly packed RGBA: a 2×3 icon needs exactly 24 bytes. Any other
  // size, or a non-positive dimension, leaves the current default icon as it was.
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return;
  }
  // g_bytes_new copies the pixels, so the pixbuf does not depend on the lifetime of the icon's
  // vector.
  GBytesPtr bytes(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
  // Has alpha, 8 bits per sample, rowstride width × 4, which matches the packing checked above.
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
      bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4));
  gtk_window_set_default_icon(pixbuf.get());
}

}  // namespace

Result<GtkWindow*> create_window(const AppHandle& app, const WindowSpec& spec) {
  AppShared& shared = *app.shared();
  // The thread check comes before any access to shared.windows. A duplicate label fails before any
  // widget exists, so nothing has to be torn down.
  if (!shared.on_main_thread()) return fail(kNotOnMainThread);
  if (spec.label.empty()) return fail("pencere etiketi boş");
  if (shared.windows.contains(spec.label)) return fail("etiket zaten kullanılıyor: " + spec.label);

  set_default_icon(shared.context.default_window_icon());

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_set_default_size(window, spec.width, spec.height);
  // Hints are set only when at least one minimum is given. A missing one is passed as -1:
  // min_width 400 alone gives {400, -1}.
  if (spec.min_width || spec.min_height) {
    GdkGeometry geometry{};
    geometry.min_width = spec.min_width.value_or(-1);
    geometry.min_height = spec.min_height.value_or(-1);
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window, spec.resizable);
  gtk_window_set_decorated(window, spec.decorations);
  // Without a frame there is no border to resize by: the window gets its own.
  if (!spec.decorations && spec.resizable) install_resize_edges(window);

  // No spacing between packed web views. The box is shown on its own, so it appears whenever the
  // window itself is shown.
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show(box);

  // Registration and state tracking come before the show, so the saved state is restored before
  // the window maps. A window created hidden is still registered and findable.
  shared.windows.add_window(spec.label, window, GTK_BOX(box));
  app.window_state().track(window, spec.label);
  if (spec.visible) gtk_widget_show(widget);
  TELVO_DEBUG(log::kTargetWindow, "pencere oluşturuldu", {"label", spec.label});
  return window;
}

namespace {

Result<GtkWindow*> main_thread_window(const AppHandle& app, std::string_view label) {
  AppShared& shared = *app.shared();
  if (!shared.on_main_thread()) return fail(kNotOnMainThread);
  GtkWindow* window = shared.windows.find_window(label);
  if (!window) return fail(window_not_found(label));
  return window;
}

}  // namespace

Result<GtkBox*> window_box(const AppHandle& app, std::string_view label) {
  AppShared& shared = *app.shared();
  if (!shared.on_main_thread()) return fail(kNotOnMainThread);
  GtkBox* box = shared.windows.find_box(label);
  if (!box) return fail(window_not_found(label));
  return box;
}

Result<double> window_scale_factor(const AppHandle& app, std::string_view label) {
  auto window = main_thread_window(app, label);
  if (!window) return window.failure();
  // GTK's scale factor is an integer (for example 2 on a HiDPI screen), widened to double.
  return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(*window)));
}

Result<PhysicalSize> window_inner_size_physical(const AppHandle& app, std::string_view label) {
  auto window = main_thread_window(app, label);
  if (!window) return window.failure();
  int width = 0;
  int height = 0;
  gtk_window_get_size(*window, &width, &height);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(*window));
  // A logical 800×600 window at scale 2 gives 1600×1200.
  return PhysicalSize{width * scale, height * scale};
}

Result<void> window_action(const AppHandle& app, std::string_view label, WindowAction action) {
  auto found = main_thread_window(app, label);
  if (!found) return found.failure();
  GtkWindow* window = *found;
  switch (action) {
    case WindowAction::Minimize:
      gtk_window_iconify(window);
      break;
    case WindowAction::Close:
      // This emits "delete-event" first, so hooks added by on_window_close_request can keep the
      // window open.
      gtk_window_close(window);
      break;
    case WindowAction::Show:
      gtk_widget_show(GTK_WIDGET(window));
      break;
    case WindowAction::Raise:
      gtk_window_deiconify(window);
      gtk_widget_show(GTK_WIDGET(window));
      gtk_window_present(window);
      break;
    case WindowAction::Hide:
      gtk_widget_hide(GTK_WIDGET(window));
      break;
  }
  // Every action reports success once the window is found, even if the window manager ignores the
  // request.
  return {};
}

Result<bool> window_maximized(const AppHandle& app, std::string_view label) {
  auto window = main_thread_window(app, label);
  if (!window) return window.failure();
  return gtk_window_is_maximized(*window) != FALSE;
}

Result<bool> window_minimized(const AppHandle& app, std::string_view label) {
  auto window = main_thread_window(app, label);
  if (!window) return window.failure();
  // An unrealised window has no GdkWindow, and a hidden one counts as not minimised whatever state
  // its surface still holds.
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(*window));
  return gtk_widget_get_visible(GTK_WIDGET(*window)) && surface &&
         (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<bool> toggle_maximize_window(const AppHandle& app, std::string_view label) {
  auto window = main_thread_window(app, label);
  if (!window) return window.failure();
  // The result is the state that was asked for, not one the window manager has confirmed.
  if (gtk_window_is_maximized(*window)) {
    gtk_window_unmaximize(*window);
    return false;
  }
  gtk_window_maximize(*window);
  return true;
}

namespace {

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  // TRUE stops GTK's default handling of the close, so the window is not destroyed.
  return (*static_cast<std::function<bool()>*>(data))() ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }

template <typename Hook>
void release_hook(gpointer data, GClosure*) {
  // Destroy notify for g_signal_connect_data: it deletes the hook when its closure is finalised,
  // at the latest with the window.
  delete static_cast<Hook*>(data);
}

}  // namespace

Result<void> on_window_close_request(const AppHandle& app, std::string_view label,
                                     std::function<bool()> keep_open) {
  auto window = main_thread_window(app, label);
  if (!window) return window.failure();
  using Hook = std::function<bool()>;
  // Each call adds another handler. Under the "delete-event" accumulator, the first handler
  // returning TRUE ends the emission.
  g_signal_connect_data(*window, "delete-event", G_CALLBACK(on_delete_event),
                        new Hook(std::move(keep_open)), release_hook<Hook>, GConnectFlags{});
  return {};
}

Result<void> on_window_destroyed(const AppHandle& app, std::string_view label,
                                 std::function<void()> destroyed) {
  auto window = main_thread_window(app, label);
  if (!window) return window.failure();
  using Hook = std::function<void()>;
  g_signal_connect_data(*window, "destroy", G_CALLBACK(on_destroy), new Hook(std::move(destroyed)),
                        release_hook<Hook>, GConnectFlags{});
  return {};
}

}  // namespace telvo::shell
