/*
 * Assembles the program's command table and turns it into the shell's invoke handler. Each
 * register function is handed the same table, which is then moved into a shared Dispatcher over
 * the command task pool. The returned lambda converts every shell request into an IpcCall and
 * passes it to that dispatcher.
 */
#include "main/command_wiring.h"

#include <memory>
#include <string>
#include <utility>

#include "auth/auth_commands.h"
#include "badge/unread_badge.h"
#include "bar/bar_boot.h"
#include "clipboard/clipboard_image.h"
#include "commands/ipc_call.h"
#include "commands/task_pool.h"
#include "dropfiles/dropped_files_command.h"
#include "notify/notification_commands.h"
#include "tabs/navigation_commands.h"
#include "tabs/tab_commands.h"
#include "theme/theme_commands.h"
#include "update/update_commands.h"
#include "window/offline_commands.h"
#include "window/window_commands.h"

namespace telvo {

commands::CommandTable build_command_table() {
  commands::CommandTable table;
  auth::register_auth_commands(table);
  badge::register_badge_commands(table);
  bar::register_bar_commands(table);
  notify::register_notification_commands(table);
  clipboard::register_clipboard_image_command(table);
  dropfiles::register_dropped_files_command(table);
  tabs::register_navigation_commands(table);
  tabs::register_tab_commands(table);
  theme::register_theme_commands(table);
  update::register_update_commands(table);
  window::register_offline_commands(table);
  window::register_window_commands(table);
  return table;
}

shell::InvokeHandler command_invoke_handler(commands::CommandTable table) {
  auto dispatcher =
      std::make_shared<commands::Dispatcher>(std::move(table), commands::command_task_pool());
  // The lambda holds the dispatcher by shared pointer, so every copy of the handler uses the same
  // dispatcher, which lives as long as any copy. Arguments are moved out of the request, while the
  // command name, label and reply are copied.
  return [dispatcher](shell::AppHandle app, shell::IpcRequest& request) {
    // The call shares the request's reply: one the dispatcher does not take
    // is still owed, and the shell rejects it as not found.
    commands::IpcCall call{request.command, std::move(request.args), request.label, std::move(app),
                           request.reply};
    return dispatcher->invoke_handler(std::move(call));
  };
}

}  // namespace telvo
