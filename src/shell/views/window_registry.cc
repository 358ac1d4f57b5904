/*
 * Windows and web views sit in one vector in creation order, and each entry is removed by a
 * "destroy" handler that is connected when the entry is added. The label check in add spans both
 * kinds, while find matches both kind and label. The free functions at the end reach the registry
 * through the app's shared state and route tasks onto the main thread.
 */
#include "shell/views/window_registry.h"

#include <algorithm>
#include <utility>

#include "shell/core/app_shared.h"

namespace telvo::shell {

// Entries whose widgets were destroyed are already erased, so this disconnects only living widgets
// and stops on_destroy from reaching a deleted registry.
WindowRegistry::~WindowRegistry() {
  for (const Entry& entry : entries_)
    g_signal_handler_disconnect(entry.widget, entry.destroy_handler);
}

bool WindowRegistry::contains(std::string_view label) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [label](const Entry& entry) { return entry.label == label; });
}

bool WindowRegistry::add(Entry entry) {
  // contains ignores the kind, so a web view can never take a window's label, or the reverse.
  if (contains(entry.label)) return false;
  // The registry is the user data, so the handler id is kept for the destructor to disconnect.
  entry.destroy_handler =
      g_signal_connect(entry.widget, "destroy", G_CALLBACK(&WindowRegistry::on_destroy), this);
  entries_.push_back(std::move(entry));
  return true;
}

bool WindowRegistry::add_window(std::string label, GtkWindow* window, GtkBox* box) {
  Entry entry;
  entry.label = std::move(label);
  entry.widget = GTK_WIDGET(window);
  entry.box = box;
  return add(std::move(entry));
}

bool WindowRegistry::add_webview(std::string label, std::string window_label, WebKitWebView* view) {
  Entry entry;
  entry.label = std::move(label);
  entry.widget = GTK_WIDGET(view);
  entry.is_webview = true;
  entry.window_label = std::move(window_label);
  return add(std::move(entry));
}

const WindowRegistry::Entry* WindowRegistry::find(std::string_view label, bool webview) const {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
    return entry.is_webview == webview && entry.label == label;
  });
  // The pointer goes stale when entries_ next changes, either through an add or a widget's
  // destroy.
  return it == entries_.end() ? nullptr : &*it;
}

GtkWindow* WindowRegistry::find_window(std::string_view label) const {
  const Entry* entry = find(label, false);
  return entry ? GTK_WINDOW(entry->widget) : nullptr;
}

GtkBox* WindowRegistry::find_box(std::string_view window_label) const {
  const Entry* entry = find(window_label, false);
  return entry ? entry->box : nullptr;
}

WebKitWebView* WindowRegistry::find_webview(std::string_view label) const {
  const Entry* entry = find(label, true);
  return entry ? WEBKIT_WEB_VIEW(entry->widget) : nullptr;
}

std::vector<std::string> WindowRegistry::webview_labels() const {
  std::vector<std::string> labels;
  for (const Entry& entry : entries_) {
    if (entry.is_webview) labels.push_back(entry.label);
  }
  return labels;
}

void WindowRegistry::on_destroy(GtkWidget* widget, gpointer self) {
  auto* registry = static_cast<WindowRegistry*>(self);
  // Matches by widget, not label, so every entry holding the destroyed widget goes.
  std::erase_if(registry->entries_,
                [widget](const Entry& entry) { return entry.widget == widget; });
}

GtkWindow* find_window(const AppHandle& app, std::string_view label) {
  return app.shared()->windows.find_window(label);
}

bool on_main_thread(const AppHandle& app) { return app.shared()->on_main_thread(); }

bool run_on_main(const AppHandle& app, std::function<void()> task) {
  // On the main thread the task has run when this returns; elsewhere the result is only whether
  // post queued it.
  if (app.shared()->on_main_thread()) {
    task();
    return true;
  }
  return app.post(std::move(task));
}

}  // namespace telvo::shell
