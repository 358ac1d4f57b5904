// Top-level windows by label. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <string>
#include <string_view>

#include "shell/application.h"

namespace telvo::shell {

class WindowRegistry {
 public:
  // False when the label is taken. The registry forgets the window when it
  // is destroyed.
  bool add(std::string label, GtkWindow* window);
  GtkWindow* find(std::string_view label) const;

 private:
  static void on_destroy(GtkWidget* widget, gpointer self);
  std::map<std::string, GtkWindow*, std::less<>> windows_;
};

// The window with this label, or null. Main thread only.
GtkWindow* find_window(const AppHandle& app, std::string_view label);

// Runs `task` on the main thread: at once when called there, else queued.
// False when it could not be queued (the event loop has ended).
bool run_on_main(const AppHandle& app, std::function<void()> task);

}  // namespace telvo::shell
