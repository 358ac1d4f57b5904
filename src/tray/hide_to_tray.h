// Hiding the main window to the tray instead of closing it.
#pragma once

#include "shell/core/application.h"

namespace telvo::tray {

// Hides the window "main" when it exists. Where nothing would show the
// tray icon (no tray host on the desktop, or no tray was built) a hidden
// window could only come back through a second start: it is minimised
// instead, and hidden once a host appears. Callable from any thread.
void hide_to_tray(const shell::AppHandle& app);

// Called when a tray host comes or goes: a window minimised for lack of a
// host is hidden to the tray now. Main thread.
void on_tray_host_change(const shell::AppHandle& app, bool present);

}  // namespace telvo::tray
