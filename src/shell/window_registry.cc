/*
 * Keeps a label-to-window map whose entries are dropped when GTK destroys the window. It also has
 * helpers that look a window up through the application's shared record and run a task on the main
 * thread.
 */
#include "shell/window_registry.h"

#include <utility>

#include "shell/app_shared.h"

namespace telvo::shell {

bool WindowRegistry::add(std::string label, GtkWindow* window) {
  if (windows_.contains(label)) return false;
  windows_.emplace(std::move(label), window);
  // The handler gets this registry as its data. Because duplicate labels are rejected above, each
  // added window gets exactly one handler from here.
  g_signal_connect(window, "destroy", G_CALLBACK(&WindowRegistry::on_destroy), this);
  return true;
}

GtkWindow* WindowRegistry::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void WindowRegistry::on_destroy(GtkWidget* widget, gpointer self) {
  auto* registry = static_cast<WindowRegistry*>(self);
  // The match is by widget pointer, not label, because the destroy handler receives only the
  // widget.
  std::erase_if(registry->windows_,
                [widget](const auto& entry) { return GTK_WIDGET(entry.second) == widget; });
}

GtkWindow* find_window(const AppHandle& app, std::string_view label) {
  return app.shared()->windows.find(label);
}

bool run_on_main(const AppHandle& app, std::function<void()> task) {
  // On the main thread the task runs inline, so it has finished before this returns true.
  if (app.shared()->on_main_thread()) {
    task();
    return true;
  }
  return app.post(std::move(task));
}

}  // namespace telvo::shell
