#include "dropfiles/drop_observer.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dropfiles/allow_list.h"
#include "dropfiles/dropped_uris.h"
#include "log/log.h"
#include "shell/core/glib_ptr.h"
#include "shell/core/managed_state.h"
#include "shell/views/webview.h"
#include "state/app_state.h"

namespace telvo::dropfiles {
namespace {

// What a drag context carries between its data and its drop.
constexpr char kDropKey[] = "telvo-drop";

struct PendingDrop {
  std::vector<std::filesystem::path> paths;
  bool dropped = false;
};

void free_pending_drop(gpointer data) { delete static_cast<PendingDrop*>(data); }

PendingDrop& pending_drop(GdkDragContext* context) {
  auto* pending = static_cast<PendingDrop*>(g_object_get_data(G_OBJECT(context), kDropKey));
  if (!pending) {
    pending = new PendingDrop;
    g_object_set_data_full(G_OBJECT(context), kDropKey, pending, free_pending_drop);
  }
  return *pending;
}

void free_app_handle(gpointer data, GClosure*) { delete static_cast<shell::AppHandle*>(data); }

// A drag whose source is a widget of this program.
bool started_inside(GdkDragContext* context) {
  return gtk_drag_get_source_widget(context) != nullptr;
}

std::vector<std::string> uri_list(GtkSelectionData* data) {
  std::vector<std::string> uris;
  shell::GStrvPtr list(data ? gtk_selection_data_get_uris(data) : nullptr);
  for (gchar** uri = list.get(); uri && *uri; ++uri) uris.emplace_back(*uri);
  return uris;
}

// Adds the paths to the list, for the view they were dropped on; without
// AppState, or on a view the shell did not label, the drop is forgotten.
void allow(const shell::AppHandle& app, GtkWidget* widget,
           const std::vector<std::filesystem::path>& paths) {
  auto state = shell::try_state<state::AppState>(app);
  const std::optional<std::string> view =
      WEBKIT_IS_WEB_VIEW(widget) ? shell::webview_label(WEBKIT_WEB_VIEW(widget)) : std::nullopt;
  if (!state || !view) return;
  allow_dropped_paths(*state, *view, paths, std::chrono::steady_clock::now());
}

// Nothing may be thrown through GTK.
template <typename Body>
void guarded(Body body) {
  try {
    body();
  } catch (const std::exception& error) {
    TELVO_ERROR(log::kTargetDropfiles, "bırakma işlenemedi", {"error", error.what()});
  } catch (...) {
    TELVO_ERROR(log::kTargetDropfiles, "bırakma işlenemedi", {"error", "bilinmeyen"});
  }
}

}  // namespace

void attach_drop_observer(const shell::AppHandle& app, WebKitWebView* view) {
  GtkWidget* widget = GTK_WIDGET(view);
  // Ordinary connections: both run before the view's own handling of the
  // same signal, which goes on as usual.
  g_signal_connect_data(widget, "drag-data-received", G_CALLBACK(on_drag_data_received),
                        new shell::AppHandle(app), free_app_handle, GConnectFlags(0));
  g_signal_connect_data(widget, "drag-drop", G_CALLBACK(on_drag_drop), new shell::AppHandle(app),
                        free_app_handle, GConnectFlags(0));
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                           GtkSelectionData* data, guint, guint, gpointer app) {
  guarded([&] {
    if (started_inside(context)) return;
    std::vector<std::filesystem::path> paths = dropped_uri_paths(uri_list(data));
    if (paths.empty()) return;
    PendingDrop& pending = pending_drop(context);
    if (pending.dropped) {
      allow(*static_cast<shell::AppHandle*>(app), widget, paths);
      return;
    }
    // Read again on every entry into the view: the last reading stands.
    pending.paths = std::move(paths);
  });
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint, gpointer app) {
  guarded([&] {
    if (started_inside(context)) return;
    PendingDrop& pending = pending_drop(context);
    pending.dropped = true;
    if (pending.paths.empty()) return;
    allow(*static_cast<shell::AppHandle*>(app), widget, std::exchange(pending.paths, {}));
  });
  return FALSE;
}

}  // namespace telvo::dropfiles
