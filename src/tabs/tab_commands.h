// The commands that change the tab set: a CRM page opens an address in a new
// extra tab; the bar opens, activates and closes extra tabs and colours the
// chat and mail tabs. The first four run as tasks on the command pool and
// may interleave: each holds the tabs lock only for its own
// read-modify-write, never across a web-view call, the file write or the
// bar push.
#pragma once

#include "commands/dispatcher.h"
#include "commands/ipc_call.h"

namespace telvo::tabs {

commands::CommandResult open_tab(commands::IpcCall& call);
commands::CommandResult tab_new(commands::IpcCall& call);
commands::CommandResult tab_activate(commands::IpcCall& call);
commands::CommandResult tab_close(commands::IpcCall& call);
commands::CommandResult tab_set_color(commands::IpcCall& call);

// open_tab, tab_new, tab_activate and tab_close as task commands;
// tab_set_color in place.
void register_tab_commands(commands::CommandTable& table);

}  // namespace telvo::tabs
