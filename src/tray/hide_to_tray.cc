#include "tray/hide_to_tray.h"

#include <gtk/gtk.h>

#include "log/log.h"
#include "shell/window_registry.h"
#include "state/labels.h"

namespace telvo::tray {

void hide_to_tray(const shell::AppHandle& app) {
  shell::run_on_main(app, [app] {
    GtkWindow* window = shell::find_window(app, labels::kMainWindow);
    if (!window) return;
    gtk_widget_hide(GTK_WIDGET(window));
    TELVO_DEBUG(log::kTargetTray, "pencere tepsiye çekildi");
  });
}

}  // namespace telvo::tray
