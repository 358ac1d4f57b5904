// The shell's windows and web views by label. Labels are unique across both
// kinds. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/application.h"

namespace telvo::shell {

class WindowRegistry {
 public:
  WindowRegistry() = default;
  // Forgets every widget; the widgets themselves stay.
  ~WindowRegistry();
  WindowRegistry(const WindowRegistry&) = delete;
  WindowRegistry& operator=(const WindowRegistry&) = delete;

  bool contains(std::string_view label) const;

  // False when the label is taken. An entry goes when its widget is
  // destroyed. `box` is the container of the window's web views.
  bool add_window(std::string label, GtkWindow* window, GtkBox* box);
  bool add_webview(std::string label, std::string window_label, WebKitWebView* view);

  GtkWindow* find_window(std::string_view label) const;
  GtkBox* find_box(std::string_view window_label) const;
  WebKitWebView* find_webview(std::string_view label) const;

  // The labels of the living web views, in creation order.
  std::vector<std::string> webview_labels() const;

 private:
  struct Entry {
    std::string label;
    GtkWidget* widget = nullptr;
    GtkBox* box = nullptr;  // windows only
    bool is_webview = false;
    std::string window_label;  // web views only
    gulong destroy_handler = 0;
  };

  static void on_destroy(GtkWidget* widget, gpointer self);
  bool add(Entry entry);
  const Entry* find(std::string_view label, bool webview) const;

  std::vector<Entry> entries_;  // in creation order
};

// The window with this label, or null. Main thread only.
GtkWindow* find_window(const AppHandle& app, std::string_view label);

// True on the thread that runs the event loop.
bool on_main_thread(const AppHandle& app);

// Runs `task` on the main thread: at once when called there, else queued
// behind the tasks posted before it. False when it could not be queued (the
// event loop has ended).
bool run_on_main(const AppHandle& app, std::function<void()> task);

}  // namespace telvo::shell
