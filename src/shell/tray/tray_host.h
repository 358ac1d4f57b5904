// Whether the desktop shows tray icons at all: a StatusNotifier host
// registered with the org.kde.StatusNotifierWatcher on the session bus, or
// an XEmbed tray manager on the X11 screen. Stock GNOME has neither; a
// window hidden "to the tray" there would vanish.
#pragma once

#include <functional>

#include "shell/core/application.h"

namespace telvo::shell {

// Starts watching the bus (once per application). `on_change` is called on
// the main thread each time a StatusNotifier host comes or goes, with
// tray_host_present()'s new answer. Main thread.
void watch_tray_host(const AppHandle& app, std::function<void(bool present)> on_change);

// True while a host shows tray icons. Main thread; false before the watch
// has learnt anything.
bool tray_host_present(const AppHandle& app);

}  // namespace telvo::shell
