// The main window: the one top-level window, labelled "main".
#pragma once

#include "shell/application.h"

namespace telvo::window {

// Brings the main window forward: un-minimise, show, focus. Does nothing when
// there is no main window; ignores every failure. Callable from any thread.
void show_main_window(const shell::AppHandle& app);

}  // namespace telvo::window
