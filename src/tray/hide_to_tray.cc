#include "tray/hide_to_tray.h"

#include "log/log.h"
#include "shell/window.h"
#include "shell/window_registry.h"
#include "state/labels.h"

namespace telvo::tray {

void hide_to_tray(const shell::AppHandle& app) {
  shell::run_on_main(app, [app] {
    if (!shell::window_action(app, labels::kMainWindow, shell::WindowAction::Hide)) return;
    TELVO_DEBUG(log::kTargetTray, "pencere tepsiye çekildi");
  });
}

}  // namespace telvo::tray
