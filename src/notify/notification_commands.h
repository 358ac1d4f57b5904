// `page_notification`: the CRM page's own call for a notification. The page
// script does not use it on this desktop (the page's notifications arrive
// through the notification bridge): it checks its caller and logs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "commands/dispatcher.h"
#include "commands/ipc_call.h"

namespace telvo::notify {

// The first `count` characters (Unicode scalar values) of valid UTF-8.
std::string first_characters(std::string_view text, std::size_t count);

// Arguments `id` (u32), `title`, `body` (strings); then the CRM-only check,
// the mute; logs the title cut to 200 characters and the byte length of the
// body cut to 1000. Answers null.
commands::CommandResult page_notification(commands::IpcCall& call);

// Adds `page_notification` (a main-thread command) to the table.
void register_notification_commands(commands::CommandTable& table);

}  // namespace telvo::notify
