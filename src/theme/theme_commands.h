// `report_page_state`: the CRM pages' script reports the page's colours and
// font; a report that changes the theme stores it in AppState, pushes it to
// the bar and keeps it in the theme cache for the next start.
#pragma once

#include "commands/dispatcher.h"
#include "commands/ipc_call.h"

namespace telvo::theme {

// Argument "report" (a PageReport object), then the content-tab check. A
// report that cannot be used, or that gives the stored theme again, changes
// nothing. Answers null.
commands::CommandResult report_page_state(commands::IpcCall& call);

// Adds `report_page_state` (a main-thread command) to the table.
void register_theme_commands(commands::CommandTable& table);

}  // namespace telvo::theme
