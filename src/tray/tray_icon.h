// The tray icon and its menu: built once when the event loop is ready
// (never in test mode); its items show the window, check for an update,
// mute notifications, switch start at login and quit.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/application.h"
#include "shell/tray/tray.h"

namespace telvo::tray {

inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kTrayTooltip = "Telvo Desktop";

// The run-event callback: at the ready event, outside test mode, builds the
// tray icon; every other event is left alone.
void on_run_event(bool test, const shell::AppHandle& app, const shell::RunEvent& event);

shell::TrayBuilder new_tray_builder();
shell::TrayBuilder& tray_builder_tooltip(shell::TrayBuilder& builder);

// The check item "autostart", checked or not.
shell::TrayMenuEntry autostart_menu_item(const shell::AppHandle& app, bool checked);

// Whether start at login is on; a failing question counts as off.
bool autostart_enabled(const shell::AppHandle& app);

// The tray's menu, top to bottom, with the autostart item as given.
std::vector<shell::TrayMenuEntry> tray_menu(shell::TrayMenuEntry autostart_item);

// The application's default window icon as a tray image; none without one.
std::optional<shell::TrayImage> app_icon_image(const shell::AppHandle& app);

// Main thread.
void on_tray_menu_event(const shell::AppHandle& app, const std::string& id);
void on_tray_icon_event(const shell::AppHandle& app, const shell::TrayIconEvent& event);

}  // namespace telvo::tray
