/*
 * Hides the main window to the tray, or minimises it when no tray icon can be seen and hides it
 * once a tray host appears. hide_to_tray does its work on the main thread and records a fallback
 * minimise in an atomic flag kept in the app's managed state. on_tray_host_change consumes that
 * flag.
 */
#include "tray/hide_to_tray.h"

#include <atomic>
#include <memory>

#include "log/log.h"
#include "shell/core/managed_state.h"
#include "shell/tray/tray.h"
#include "shell/tray/tray_host.h"
#include "shell/views/window.h"
#include "shell/views/window_registry.h"
#include "state/labels.h"
#include "tray/tray_icon.h"

namespace telvo::tray {
namespace {

// Set while the main window sits minimised because no tray could show it.
struct MinimizedForLackOfTray {
  std::atomic<bool> set{false};
};

// Offers a new mark to the app state, then returns the one the app holds, so both functions use
// the same flag.
std::shared_ptr<MinimizedForLackOfTray> minimized_mark(const shell::AppHandle& app) {
  shell::manage(app, std::make_shared<MinimizedForLackOfTray>());
  return shell::try_state<MinimizedForLackOfTray>(app);
}

// A tray counts as shown only when one was built under kTrayId and a host is present.
bool tray_is_shown(const shell::AppHandle& app) {
  return shell::has_tray(app, kTrayId) && shell::tray_host_present(app);
}

}  // namespace

void hide_to_tray(const shell::AppHandle& app) {
  shell::run_on_main(app, [app] {
    if (!shell::find_window(app, labels::kMainWindow)) return;
    if (!tray_is_shown(app)) {
      static_cast<void>(
          shell::window_action(app, labels::kMainWindow, shell::WindowAction::Minimize));
      minimized_mark(app)->set = true;
      TELVO_DEBUG(log::kTargetTray, "tepsi gösterilemiyor, pencere küçültüldü");
      return;
    }
    static_cast<void>(shell::window_action(app, labels::kMainWindow, shell::WindowAction::Hide));
    // Cleared so that a later host change does not hide the window a second time.
    minimized_mark(app)->set = false;
    TELVO_DEBUG(log::kTargetTray, "pencere tepsiye çekildi");
  });
}

void on_tray_host_change(const shell::AppHandle& app, bool present) {
  if (!present || !shell::has_tray(app, kTrayId)) return;
  auto mark = minimized_mark(app);
  // exchange clears the flag as it reads it, so repeated host signals give at most one hide per
  // fallback minimise.
  if (!mark->set.exchange(false)) return;
  // The user may have brought the window back meanwhile.
  auto minimized = shell::window_minimized(app, labels::kMainWindow);
  // An unknown minimised state counts as not minimised.
  if (!minimized || !*minimized) return;
  static_cast<void>(shell::window_action(app, labels::kMainWindow, shell::WindowAction::Hide));
  TELVO_DEBUG(log::kTargetTray, "pencere tepsiye çekildi");
}

}  // namespace telvo::tray
