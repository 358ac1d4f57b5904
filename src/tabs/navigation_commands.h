// The commands that move the active tab (back, forward, reload, home), switch
// the keyboard focus between the bar and the tab, and the two reports that
// tab pages send about themselves (unread count, sign-in change).
#pragma once

#include "commands/dispatcher.h"
#include "commands/ipc_call.h"
#include "config/launch_config.h"
#include "shell/core/application.h"

namespace telvo::tabs {

// Navigates the chat and then the mail tab to its own address; a tab that
// does not exist (outside test mode) is skipped, a failed navigation is
// logged and the next tab still reloads. Main thread.
void reload_chat_and_mail(const shell::AppHandle& app, const config::LaunchConfig& config);

commands::CommandResult nav_back(commands::IpcCall& call);
commands::CommandResult nav_forward(commands::IpcCall& call);
commands::CommandResult nav_reload(commands::IpcCall& call);
commands::CommandResult nav_home(commands::IpcCall& call);
commands::CommandResult focus_next_webview(commands::IpcCall& call);
commands::CommandResult report_tab_unread(commands::IpcCall& call);
commands::CommandResult report_auth_change(commands::IpcCall& call);

// Adds the commands above, all main-thread commands.
void register_navigation_commands(commands::CommandTable& table);

}  // namespace telvo::tabs
