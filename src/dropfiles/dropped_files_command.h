// `dropped_files`: the page's script, seeing a file drop from the desktop
// that arrived without its files, asks for what the desktop dropped. The
// page never names a path; it gets the files on the allow-list that were
// dropped on its own view, which the call takes off the list. The grant
// check has judged the calling document before: only a CRM page (or the bar,
// on which nothing is dropped) gets here.
#pragma once

#include "commands/dispatcher.h"
#include "commands/ipc_call.h"

namespace telvo::dropfiles {

// The content-or-bar check ("yetkisiz", the list left alone), then takes the
// calling view's entries off the allow-list and answers an array of
// {"name", "mime", "data"}, possibly empty. Files that cannot be read are left out (logged), never
// an error.
commands::CommandResult dropped_files(commands::IpcCall& call);

// Adds `dropped_files` (a main-thread command) to the table.
void register_dropped_files_command(commands::CommandTable& table);

}  // namespace telvo::dropfiles
