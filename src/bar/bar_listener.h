// The bar's side of the change announcements (state/changes.h): what the bar
// page is told when the tabs or the theme change.
#pragma once

#include "shell/core/application.h"

namespace telvo::bar {

// Registers the bar as the listener: tab changes push the tab list, theme
// changes the stored theme. Set-up calls it before the first tab is made.
void listen_for_changes(const shell::AppHandle& app);

}  // namespace telvo::bar
