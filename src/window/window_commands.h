// The bar's window controls: minimise, maximise/restore, close, and the
// developer-tools button that release builds refuse.
#pragma once

#include "commands/dispatcher.h"
#include "commands/ipc_call.h"

namespace telvo::window {

commands::CommandResult win_minimize(commands::IpcCall& call);
// True when it asked to maximise, false when it asked to restore.
commands::CommandResult win_toggle_maximize(commands::IpcCall& call);
commands::CommandResult win_is_maximized(commands::IpcCall& call);
// Test mode closes the main window (and so ends the program); otherwise the
// window hides to the tray.
commands::CommandResult win_close(commands::IpcCall& call);
commands::CommandResult open_devtools(commands::IpcCall& call);

// Adds the commands above, all main-thread commands.
void register_window_commands(commands::CommandTable& table);

}  // namespace telvo::window
