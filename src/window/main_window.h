// The main window: the one top-level window, labelled "main", with the bar
// web view as its top strip.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <variant>

#include "common/result.h"
#include "config/launch_config.h"
#include "shell/core/application.h"

namespace telvo::window {

// Creates the hidden, undecorated main window. An error text on failure.
Result<void> create_main_window(const shell::AppHandle& app, bool test);

// Adds the bar web view ("bar.html") at the top of the main window.
Result<void> add_bar_webview(const shell::AppHandle& app, const config::LaunchConfig& config,
                             double width);

// Brings the main window forward: un-minimise, show, focus. Does nothing when
// there is no main window; ignores every failure. Callable from any thread.
void show_main_window(const shell::AppHandle& app);

// Turns the main window's close request into hiding it to the tray while
// the application state is registered and not quitting.
void install_close_to_tray(const shell::AppHandle& app);

}  // namespace telvo::window
