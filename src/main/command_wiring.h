// Connects the IPC bridge to the command dispatcher: the program's command
// table, the dispatcher over the command task pool, and the handler that the
// shell calls for every granted page call.
//
//   shell::Builder builder;
//   ... facilities ...
//   builder.invoke_handler(command_invoke_handler(build_command_table()));
//   builder.setup(...);
#pragma once

#include "commands/dispatcher.h"
#include "shell/core/application.h"

namespace telvo {

// Every command of the program whose body exists.
commands::CommandTable build_command_table();

// A dispatcher over `table` and command_task_pool(), as the shell's command
// handler: each call becomes an IpcCall whose reply answers the page. A name
// that is not in the table is left to the shell, which rejects it as not
// found.
shell::InvokeHandler command_invoke_handler(commands::CommandTable table);

}  // namespace telvo
