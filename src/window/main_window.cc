#include "window/main_window.h"

#include <gtk/gtk.h>

#include "shell/window_registry.h"

namespace telvo::window {

void show_main_window(const shell::AppHandle& app) {
  // Failures are ignored: a start that cannot raise the window changes nothing.
  shell::run_on_main(app, [app] {
    GtkWindow* window = shell::find_window(app, "main");
    if (!window) return;
    gtk_window_deiconify(window);
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_present(window);
  });
}

}  // namespace telvo::window
