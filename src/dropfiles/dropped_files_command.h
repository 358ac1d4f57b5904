// `dropped_files`: the page's script, seeing a file drop from the desktop
// that arrived without its files, asks for what the desktop dropped. The
// page never names a path; it gets the files on the allow-list, which the
// call empties.
#pragma once

#include "commands/dispatcher.h"
#include "commands/ipc_call.h"

namespace telvo::dropfiles {

// The content-or-bar check ("yetkisiz", the list left alone), then drains
// the allow-list and answers an array of {"name", "mime", "data"}, possibly
// empty. Files that cannot be read are left out (logged), never an error.
commands::CommandResult dropped_files(commands::IpcCall& call);

// Adds `dropped_files` (a main-thread command) to the table.
void register_dropped_files_command(commands::CommandTable& table);

}  // namespace telvo::dropfiles
