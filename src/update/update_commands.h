// The bar's update commands: the current status, and installing the offered
// release.
#pragma once

#include "commands/dispatcher.h"
#include "commands/ipc_call.h"

namespace telvo::update {

// The bar only: the current UpdateStatus.
commands::CommandResult update_status(commands::IpcCall& call);

// The bar only, and only in an AppImage: on a thread of its own, checks the
// feed again, downloads, verifies and installs the offered release,
// publishes "ready" and restarts the program on the main thread. On success
// the call is never answered; a failure is its answer. A call while an
// installation runs is refused with "güncelleme zaten kuruluyor".
commands::CommandResult update_install(commands::IpcCall& call);

void register_update_commands(commands::CommandTable& table);

}  // namespace telvo::update
