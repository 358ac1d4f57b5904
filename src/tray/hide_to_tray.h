// Hiding the main window to the tray instead of closing it.
#pragma once

#include "shell/application.h"

namespace telvo::tray {

// Hides the window "main" when it exists. Callable from any thread.
void hide_to_tray(const shell::AppHandle& app);

}  // namespace telvo::tray
